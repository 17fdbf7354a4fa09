// The equaliser seen from outside the library: blocks through AMI_GetWave,
// with outputs that are exact in binary, so every case compares to the bit.
#include <string>
#include <vector>

#include "tests/golden/model_instance.h"

namespace tapline_test {
namespace {

struct equalizer_row {
  const char* name;
  std::string parameters;
  double sample_interval;
  double bit_time;
  std::vector<double> input;
  std::vector<double> expected;
};

// n zero samples, with value at position at.
std::vector<double> spike(std::size_t n, std::size_t at, double value) {
  std::vector<double> samples(n, 0.0);
  samples[at] = value;
  return samples;
}

std::vector<double> two_spikes(std::size_t n, std::size_t second) {
  std::vector<double> samples = spike(n, 0, 1.0);
  samples[second] = 2.0;
  return samples;
}

// Times in seconds: 1 ps over 1 ps is one sample per UI, 100 ps over 50 ps two.
const std::vector<equalizer_row>& equalizer_rows() {
  // clang-format off
  static const std::vector<equalizer_row> rows = {
      {"no feed-forward tap gives zeros",
       "(rx (bwd 0.5))", 1e-12, 1e-12,
       {1, -2, 3}, {0, 0, 0}},
      {"one unit tap passes the block, -0 summed onto +0",
       "(rx (fwd 1))", 1e-12, 1e-12,
       {0.1, -3.5e-7, 12345.678, -0.0}, {0.1, -3.5e-7, 12345.678, 0.0}},
      {"feedback of one half",
       "(rx (fwd 1) (bwd 0.5))", 1e-12, 1e-12,
       {1, 0, 0, 0}, {1, 0.5, 0.25, 0.125}},
      {"taps two samples apart",
       "(rx (fwd 2 -1) (bwd 0.5 0.25))", 50e-12, 100e-12,
       spike(8, 0, 1.0), {2, 0, 0, 0, 0.5, 0, 0.25, 0}},
      {"taps before the first sample count as zero",
       "(rx (fwd 1 1 1) (bwd 1))", 1e-12, 1e-12,
       {1, 1}, {1, 3}},
      {"100 ps over 3.125 ps is 32 samples per UI",
       "(rx (fwd 1 2))", 3.125e-12, 100e-12,
       spike(40, 0, 1.0), two_spikes(40, 32)},
      {"31.9997 samples per UI truncate to 31",
       "(rx (fwd 1 2))", 3.125e-12, 99.999e-12,
       spike(40, 0, 1.0), two_spikes(40, 31)},
      {"zero spacing puts every tap on the sample",
       "(rx (fwd 0.5 0.25) (bwd 0.5 0.25))", 2e-12, 1e-12,
       {1, 2, -4}, {1.3125, 2.625, -5.25}},
  };
  // clang-format on
  return rows;
}

class equalizer_through_exports : public through_exports {};

TEST_F(equalizer_through_exports, first_block_outputs) {
  for (const equalizer_row& row : equalizer_rows()) {
    SCOPED_TRACE(row.name);
    model_instance instance(library(), row.parameters, row.sample_interval, row.bit_time);
    ASSERT_TRUE(instance.created());
    long samples = static_cast<long>(row.input.size());
    EXPECT_TRUE(same_bits(instance.equalize(row.input, {samples}), row.expected));
  }
}

}  // namespace
}  // namespace tapline_test
