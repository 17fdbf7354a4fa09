#include "equalizer/equalize_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "interface/model_state.h"
#include "tests/support/model_driver.h"

namespace {

using tapline::block_past;
using tapline::test_support::model_instance;
using tapline::test_support::same_bits;
using tapline::test_support::timing_for;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct block_case {
  const char* name;
  std::int32_t samples_per_bit;
  std::vector<double> fwd, bwd, input, expected;
};
void PrintTo(const block_case& c, std::ostream* out) { *out << c.name; }

class FirstBlock : public ::testing::TestWithParam<block_case> {};

TEST_P(FirstBlock, EqualisesToTheExactSamples) {
  const block_case& c = GetParam();
  std::vector<double> wave = c.input;
  ASSERT_EQ(tapline::equalize_block(c.samples_per_bit, wave.data(), static_cast<std::int64_t>(wave.size()),
                                    c.fwd.data(), static_cast<std::int32_t>(c.fwd.size()), c.bwd.data(),
                                    static_cast<std::int32_t>(c.bwd.size()), block_past{}),
            1);
  EXPECT_TRUE(same_bits(wave, c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstBlock,
    ::testing::Values(
        block_case{"no feed-forward taps give zeros", 1, {}, {0.5}, {1, 2, 3}, {0, 0, 0}},
        block_case{"one unit tap passes the block", 3, {1}, {}, {1, -2, 0.125, -0.0}, {1, -2, 0.125, 0}},
        block_case{"second tap delays by one UI", 2, {0, 1}, {}, {1, 2, 3, 4, 5}, {0, 0, 1, 2, 3}},
        block_case{"feedback recursion", 1, {1}, {0.5}, {1, 0, 0, 0}, {1, 0.5, 0.25, 0.125}},
        // With no spacing every tap lands on the sample itself, and the
        // feedback sum reads the sample's own feed-forward value.
        block_case{"zero spacing", 0, {0.5, 0.25}, {0.5, 0.25}, {4, -8}, {5.25, -10.5}},
        // Taps that reach before the first sample end the sum there: the
        // infinite tap never meets the block's earliest samples.
        block_case{"first block stops at sample 0", 2, {1, kInf}, {}, {1, 2, 3}, {1, 2, kInf}},
        block_case{"first block feedback stops at sample 0", 1, {1}, {1, kInf}, {1, 0}, {1, 1}},
        // Feed-forward taps are summed from tap 0 up: 1 + 1e16 rounds to 1e16.
        block_case{"feed-forward order", 1, {1, 1, 1}, {}, {-1e16, 1e16, 1}, {-1e16, 0, 0}},
        // The feed-forward value is added after the whole feedback sum.
        block_case{"feedback order", 1, {1}, {1, 1}, {-1e16, 2e16, 1}, {-1e16, 1e16, 1}}),
    [](const ::testing::TestParamInfo<block_case>& param_info) {
      std::string name = param_info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(FirstBlock, NullWaveIsRejected) {
  double f = 1.0;
  EXPECT_EQ(tapline::equalize_block(1, nullptr, 4, &f, 1, nullptr, 0, block_past{}), 0);
}

TEST(LaterBlock, FifthFeedbackTapOfSampleZeroReadsTheOldestOutput) {
  // a = 2: the output history holds y[-10] .. y[-1] of the stream.
  std::vector<double> history(11);
  for (std::size_t j = 0; j < history.size(); ++j) history[j] = 100.0 + static_cast<double>(j);
  std::vector<double> input_history(5, 0.0);
  block_past past{history.data(), input_history.data(), 10, 4, 10};
  std::vector<double> fwd = {1}, bwd = {0, 0, 0, 0, 0.5};
  std::vector<double> wave = {1, 2};
  tapline::equalize_block(2, wave.data(), 2, fwd.data(), 1, bwd.data(), 5, past);
  EXPECT_EQ(wave[0], 0.5 * 100.0 + 1);  // y[-10]
  EXPECT_EQ(wave[1], 0.5 * 101.0 + 2);  // y[-9]
}

TEST(LaterBlock, HistoriesHoldTheLastInputsAndOutputsOfTheStream) {
  // The stream's first block fills the histories for the next one.
  model_instance model("(rx (fwd 1 0.5) (bwd 0.25))", timing_for(2));
  std::vector<double> input(20);
  for (std::size_t n = 0; n < input.size(); ++n) input[n] = static_cast<double>(n + 1);
  std::vector<double> output = model.equalize_whole(input);
  const auto& state = *static_cast<const tapline::model_state*>(model.handle());
  ASSERT_EQ(state.output_span, 10);
  ASSERT_EQ(state.input_span, 4);
  for (int j = 0; j < 10; ++j) EXPECT_EQ(state.output_history[j], output[10 + j]) << "slot " << j;
  for (int j = 1; j <= 4; ++j) EXPECT_EQ(state.input_history[j], input[15 + j]) << "slot " << j;
}

TEST(LaterBlock, FirstBlockIgnoresWhateverTheHistoriesHold) {
  std::vector<double> input = {1, -1, 2, -2, 3, -3, 4, -4};
  const char* parameters = "(rx (fwd 0.5 1 0.25) (bwd 0.5 0.25 0.125))";
  model_instance clean(parameters, timing_for(1));
  model_instance dirty(parameters, timing_for(1));
  auto& state = *static_cast<tapline::model_state*>(dirty.handle());
  for (std::int64_t j = 0; j <= state.output_span; ++j) state.output_history[j] = std::nan("");
  for (std::int64_t j = 0; j <= state.input_span; ++j) state.input_history[j] = kInf;
  state.stream_samples = 1000;
  EXPECT_TRUE(same_bits(dirty.equalize_whole(input), clean.equalize_whole(input)));
}

}  // namespace
