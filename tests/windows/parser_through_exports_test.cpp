// The parameter parser seen from outside the library: the tap lists of each
// parameter string show in the impulse response of the instance it creates,
// and their total in the parser's last console line.
#include <string>
#include <vector>

#include "tests/golden/model_instance.h"
#include "tests/support/parameter_string_cases.h"

namespace tapline_test {
namespace {

using tapline::test_support::parameter_string_case;
using tapline::test_support::parameter_string_cases;
using tapline::test_support::parser_lines;

// One sample per unit interval: every tap sits on its own sample.
constexpr double kSampleInterval = 1e-12;
constexpr double kBitTime = 1e-12;

// The equaliser written out for a first block at one sample per unit
// interval, every sum in the model's order, so that an exact match shows
// exactly the expected tap lists.
std::vector<double> first_block_output(const std::vector<double>& fwd, const std::vector<double>& bwd,
                                       const std::vector<double>& input) {
  long samples = static_cast<long>(input.size());
  std::vector<double> output(input.size());
  for (long n = 0; n < samples; ++n) {
    double sum = 0.0;
    for (long k = 0; k < static_cast<long>(fwd.size()) && k <= n; ++k) {
      sum = sum + fwd[k] * input[n - k];
    }
    output[n] = sum;
  }
  for (long m = 0; m < samples; ++m) {
    double sum = 0.0;
    for (long l = 1; l <= static_cast<long>(bwd.size()) && l <= m; ++l) {
      sum = sum + bwd[l - 1] * output[m - l];
    }
    output[m] = sum + output[m];
  }
  return output;
}

std::vector<double> unit_impulse(std::size_t samples) {
  std::vector<double> impulse(samples, 0.0);
  impulse[0] = 1.0;
  return impulse;
}

class parser_through_exports : public through_exports {};

TEST_F(parser_through_exports, each_string_gives_its_tap_lists_and_count) {
  for (const parameter_string_case& row : parameter_string_cases()) {
    SCOPED_TRACE(row.name);
    model_instance instance(library(), row.text, kSampleInterval, kBitTime);
    ASSERT_TRUE(instance.created());
    std::vector<double> impulse = unit_impulse(16);
    EXPECT_TRUE(same_bits(instance.equalize(impulse, {16}), first_block_output(row.fwd, row.bwd, impulse)));
    // The legal notice comes first; the parser's lines end the output.
    EXPECT_TRUE(instance.console().ends_with(parser_lines(row.fwd.size() + row.bwd.size())))
        << instance.console();
    EXPECT_EQ(instance.parameters(), row.text) << "the caller's string must stay as it was";
  }
}

TEST_F(parser_through_exports, message_holds_the_whole_parameter_string) {
  std::string parameters = "(tapline_rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29))";
  model_instance instance(library(), parameters, kSampleInterval, kBitTime);
  ASSERT_TRUE(instance.created());
  EXPECT_EQ(instance.message(), " AMI_dll_parameters_in: '" + parameters + "' \n");
}

}  // namespace
}  // namespace tapline_test
