// The parameter parser seen from outside the library: the tap lists of each
// parameter string show in the impulse response of the instance it creates,
// and their total in the parser's last console line.
#include <limits>
#include <string>
#include <vector>

#include "tests/golden/model_instance.h"

namespace tapline_test {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// One sample per unit interval: every tap sits on its own sample.
constexpr double kSampleInterval = 1e-12;
constexpr double kBitTime = 1e-12;

struct parser_row {
  const char* name;
  std::string parameters;
  std::vector<double> fwd;
  std::vector<double> bwd;
};

const std::vector<parser_row>& parser_rows() {
  static const std::vector<parser_row> rows = {
      {"both lists", "(rx (fwd 0.1 0.2 0.3) (bwd -0.5 -0.2))", {0.1, 0.2, 0.3}, {-0.5, -0.2}},
      {"nested parentheses", "(rx (fwd (0.1 0.2)) (bwd (0.3)))", {0.1, 0.2}, {0.3}},
      {"keyword as root name", "(fwd 1 2)", {}, {}},
      {"zero dropped, lists in any order", "(rx (bwd 1e-3 0 -2)(fwd 1))", {1}, {1e-3, -2}},
      {"other parameter joins the list", "(rx (fwd 1 2)(gain 3)(bwd 4))", {1, 2, 3}, {4}},
      {"keywords are case-sensitive", "(rx (FWD 1 2))", {}, {}},
      {"tab is no delimiter", "(rx (fwd\t1 2))", {}, {}},
      {"carriage return ends a number", "(rx (fwd 1\r\n2))", {1, 2}, {}},
      {"number forms",
       "(rx (fwd 1d1 2D-1 +.5 -.25e1 5. 1e 1e+ 1.2.3 1,5))",
       {10, 0.2, 0.5, -2.5, 5, 1, 1, 1.2, 1},
       {}},
      {"range ends, words and hex",
       "(rx (fwd 1e400 -1e400 1e-400 1e-310 inf nan 0x10 abc))",
       {kInfinity, -kInfinity, 1e-310},
       {}},
      {"keyword only as a whole token", "(rx (fwd_taps 1 2) (bwd 3))", {}, {3}},
      {"empty string", "", {}, {}},
  };
  return rows;
}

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

// The parser's three console lines, as AMI_Init prints them.
std::string parser_lines(std::size_t configured) {
  std::string count = std::to_string(configured);
  return std::string("\n>>Default parameter values set ..\n") +
         "\n>>Reading parameters from parameter file ..\n" + ">>Configured " + count +
         " parameter values .. \n";
}

class parser_through_exports : public through_exports {};

TEST_F(parser_through_exports, each_string_gives_its_tap_lists_and_count) {
  for (const parser_row& row : parser_rows()) {
    SCOPED_TRACE(row.name);
    model_instance instance(library(), row.parameters, kSampleInterval, kBitTime);
    ASSERT_TRUE(instance.created());
    std::vector<double> impulse = unit_impulse(16);
    EXPECT_TRUE(same_bits(instance.equalize(impulse, {16}), first_block_output(row.fwd, row.bwd, impulse)));
    EXPECT_NE(instance.console().find(parser_lines(row.fwd.size() + row.bwd.size())), std::string::npos)
        << instance.console();
    EXPECT_EQ(instance.parameters(), row.parameters) << "the caller's string must stay as it was";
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
