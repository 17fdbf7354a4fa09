// Consecutive AMI_GetWave blocks form one continuous stream: however the
// stream is cut, the output is bit for bit that of one block holding it all.
#include <string>
#include <vector>

#include "tests/golden/model_instance.h"
#include "tests/golden/received_stream.h"

namespace tapline_test {
namespace {

constexpr std::size_t kStreamSamples = 200;

struct instance_setup {
  const char* name;
  std::string parameters;
  double sample_interval;
  double bit_time;
};

constexpr const char* kStandardTaps = "(rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29 -0.07 -0.07 -0.05))";

const std::vector<instance_setup>& instance_setups() {
  // clang-format off
  static const std::vector<instance_setup> setups = {
      {"standard taps, 4 samples per UI", kStandardTaps, 25e-12, 100e-12},
      {"taps beyond 2 and 5 UI",
       "(rx (fwd 0.1 -0.2 1.1 0.3 -0.1 0.05) (bwd -0.6 0.2 -0.1 0.05 -0.02 0.01 0.01 -0.01))", 25e-12, 100e-12},
      {"one sample per UI", kStandardTaps, 1e-12, 1e-12},
  };
  // clang-format on
  return setups;
}

struct split {
  const char* name;
  std::vector<long> blocks;
};

// 4 samples per UI: 20-sample blocks are exactly the 5 UI feedback reach.
const std::vector<split>& splits() {
  static const std::vector<split> list = {
      {"halves", {100, 100}},
      {"5 UI blocks", blocks_of(kStreamSamples, 20)},
      {"blocks shorter than the reach", blocks_of(kStreamSamples, 3)},
      {"one sample per block", blocks_of(kStreamSamples, 1)},
      {"empty blocks around", {0, 200, 0}},
      {"uneven", {7, 13, 1, 0, 179}},
  };
  return list;
}

class continuity_through_exports : public through_exports {};

TEST_F(continuity_through_exports, any_split_gives_the_one_block_output) {
  std::vector<double> stream = received_stream(kStreamSamples, 4);
  for (const instance_setup& setup : instance_setups()) {
    model_instance whole(library(), setup.parameters, setup.sample_interval, setup.bit_time);
    ASSERT_TRUE(whole.created()) << setup.name;
    std::vector<double> expected = whole.equalize(stream, {static_cast<long>(kStreamSamples)});
    for (const split& cut : splits()) {
      SCOPED_TRACE(std::string(setup.name) + ", " + cut.name);
      model_instance instance(library(), setup.parameters, setup.sample_interval, setup.bit_time);
      ASSERT_TRUE(instance.created());
      EXPECT_TRUE(same_bits(instance.equalize(stream, cut.blocks), expected));
    }
  }
}

TEST_F(continuity_through_exports, interleaved_instances_keep_their_own_streams) {
  const instance_setup& first = instance_setups()[0];
  const instance_setup& second = instance_setups()[1];
  std::vector<double> stream = received_stream(kStreamSamples, 4);
  model_instance a(library(), first.parameters, first.sample_interval, first.bit_time);
  model_instance b(library(), second.parameters, second.sample_interval, second.bit_time);
  model_instance a_alone(library(), first.parameters, first.sample_interval, first.bit_time);
  model_instance b_alone(library(), second.parameters, second.sample_interval, second.bit_time);
  ASSERT_TRUE(a.created() && b.created() && a_alone.created() && b_alone.created());

  std::vector<double> a_stream = stream;
  std::vector<double> b_stream = stream;
  for (std::size_t start = 0; start < kStreamSamples; start += 10) {
    ASSERT_EQ(a.get_wave(a_stream.data() + start, 10), 1);
    ASSERT_EQ(b.get_wave(b_stream.data() + start, 10), 1);
  }
  EXPECT_TRUE(same_bits(a_stream, a_alone.equalize(stream, {static_cast<long>(kStreamSamples)})));
  EXPECT_TRUE(same_bits(b_stream, b_alone.equalize(stream, {static_cast<long>(kStreamSamples)})));
}

}  // namespace
}  // namespace tapline_test
