#include <gtest/gtest.h>

#include <vector>

#include "interface/model_state.h"
#include "interface/tapline_ami.h"
#include "tests/support/model_driver.h"

namespace {

using tapline::test_support::model_instance;
using tapline::test_support::same_bits;
using tapline::test_support::timing_for;

constexpr char kParameters[] = "(rx (fwd 0.5 1.0 0.25) (bwd 0.5 0.25))";

TEST(AmiGetWave, RejectsNullArgumentsAndChangesNothing) {
  model_instance model(kParameters, timing_for(1));
  ASSERT_TRUE(model.created());
  std::vector<double> wave = {1.0, 2.0, 3.0};
  EXPECT_EQ(AMI_GetWave(nullptr, 3, nullptr, nullptr, model.handle()), 0);
  EXPECT_EQ(AMI_GetWave(wave.data(), 3, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(wave, (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST(AmiGetWave, NegativeBlockSizeFailsAndLeavesTheStreamAsItWas) {
  std::vector<double> stream = {1.0, -1.0, 0.5, 2.0, -0.25, 0.75};
  model_instance reference(kParameters, timing_for(1));
  std::vector<double> expected = reference.equalize_whole(stream);

  model_instance model(kParameters, timing_for(1));
  std::vector<double> first(stream.begin(), stream.begin() + 3);
  ASSERT_EQ(AMI_GetWave(first.data(), 3, nullptr, nullptr, model.handle()), 1);
  std::vector<double> rest(stream.begin() + 3, stream.end());
  std::vector<double> untouched = rest;
  EXPECT_EQ(AMI_GetWave(rest.data(), -3, nullptr, nullptr, model.handle()), 0);
  EXPECT_TRUE(same_bits(rest, untouched));
  ASSERT_EQ(AMI_GetWave(rest.data(), 3, nullptr, nullptr, model.handle()), 1);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_TRUE(same_bits(first, expected));
}

TEST(AmiGetWave, NeverTouchesClockTimesOrParametersOut) {
  model_instance model(kParameters, timing_for(2));
  std::vector<double> wave(64, 1.0);
  double clock_times[4] = {-1.0, -2.0, -3.0, -4.0};
  char host_text[] = "host";
  char* parameters_out = host_text;
  ASSERT_EQ(AMI_GetWave(wave.data(), 64, clock_times, &parameters_out, model.handle()), 1);
  EXPECT_EQ(parameters_out, host_text);
  EXPECT_EQ(clock_times[0], -1.0);
  EXPECT_EQ(clock_times[3], -4.0);
}

TEST(AmiGetWave, SetsHistoryReadyAfterTheFirstBlockEvenWhenEmpty) {
  model_instance model(kParameters, timing_for(4));
  auto& state = *static_cast<tapline::model_state*>(model.handle());
  EXPECT_EQ(state.history_ready, 0);
  double none = 0.0;
  ASSERT_EQ(AMI_GetWave(&none, 0, nullptr, nullptr, model.handle()), 1);
  EXPECT_EQ(state.history_ready, 1);
}

}  // namespace
