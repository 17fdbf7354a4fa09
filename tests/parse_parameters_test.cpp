#include "config/parse_parameters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "interface/allocation.h"
#include "interface/model_state.h"
#include "tests/support/stdout_capture.h"

namespace {

using tapline::model_state;
using tapline::test_support::capture_stdout;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct parsed {
  int result = 0;
  std::vector<double> fwd, bwd;
  std::string printed;
};

parsed parse(const char* text) {
  model_state state{};
  parsed out;
  out.printed = capture_stdout([&] { out.result = tapline::parse_parameters(&state, text); });
  if (state.fwd_coeffs != nullptr) out.fwd.assign(state.fwd_coeffs, state.fwd_coeffs + state.fwd_count);
  if (state.bwd_coeffs != nullptr) out.bwd.assign(state.bwd_coeffs, state.bwd_coeffs + state.bwd_count);
  tapline::release(state.fwd_coeffs);
  tapline::release(state.bwd_coeffs);
  return out;
}

std::string printed_lines(int count) {
  return "\n>>Default parameter values set ..\n\n>>Reading parameters from parameter file ..\n"
         ">>Configured " +
         std::to_string(count) + " parameter values .. \n";
}

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

struct list_case {
  std::string text;
  std::vector<double> fwd;
  std::vector<double> bwd;
};
void PrintTo(const list_case& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParameterStrings : public ::testing::TestWithParam<list_case> {};

TEST_P(ParameterStrings, FillTheTapListsAndPrintTheCount) {
  const list_case& c = GetParam();
  parsed p = parse(c.text.c_str());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(bits(p.fwd), bits(c.fwd));
  EXPECT_EQ(bits(p.bwd), bits(c.bwd));
  EXPECT_EQ(p.printed, printed_lines(static_cast<int>(c.fwd.size() + c.bwd.size())));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterStrings,
    ::testing::Values(
        list_case{"(rx (fwd 0.1 0.2 0.3) (bwd -0.5 -0.2))", {0.1, 0.2, 0.3}, {-0.5, -0.2}},
        list_case{"(rx (fwd (0.1 0.2)) (bwd (0.3)))", {0.1, 0.2}, {0.3}},
        // The first token is the root name, even when it is a keyword.
        list_case{"(fwd 1 2)", {}, {}},
        // Zero is dropped and moves the later values up.
        list_case{"(rx (bwd 1e-3 0 -2)(fwd 1))", {1}, {0.001, -2}},
        // A list collects the numbers of any parameter standing after it.
        list_case{"(rx (fwd 1 2)(gain 3)(bwd 4))", {1, 2, 3}, {4}}, list_case{"(rx (FWD 1 2))", {}, {}},
        // Tab and carriage return are not delimiters.
        list_case{"(rx (fwd\t1 2))", {}, {}}, list_case{"(rx (fwd 1\r\n2))", {1, 2}, {}},
        list_case{
            "(rx (fwd 1d1 2D-1 +.5 -.25e1 5. 1e 1e+ 1.2.3 1,5))", {10, 0.2, 0.5, -2.5, 5, 1, 1, 1.2, 1}, {}},
        list_case{"(rx (fwd 1e400 -1e400 1e-400 1e-310 inf nan 0x10 abc))", {kInf, -kInf, 1e-310}, {}},
        list_case{"(rx (fwd_taps 1 2) (bwd 3))", {}, {3}}, list_case{"", {}, {}},
        list_case{"  ((( )))\n", {}, {}},
        // Named leaves, as simulators build them from an .ami file.
        list_case{"(tapline_rx (fwd (tap0 -0.17) (tap1 1.4)) (bwd (tap1 -0.73)))", {-0.17, 1.4}, {-0.73}},
        // A keyword may come back: its list grows.
        list_case{"(rx (fwd 1) (bwd 2) (fwd 3))", {1, 3}, {2}}));

TEST(ParameterStringNull, FailsWithNothingPrinted) {
  model_state state{};
  std::string printed = capture_stdout([&] { EXPECT_EQ(tapline::parse_parameters(&state, nullptr), 0); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(state.fwd_coeffs, nullptr);
  printed = capture_stdout([] { EXPECT_EQ(tapline::parse_parameters(nullptr, "(rx (fwd 1))"), 0); });
  EXPECT_EQ(printed, "");
}

TEST(ParameterStringLength, KeepsEveryValueOfLongLists) {
  // Far more values than any fixed working list would hold, in order.
  constexpr int kValues = 250000;
  std::string text = "(rx (fwd";
  for (int i = 1; i <= kValues; ++i) text += " " + std::to_string(i);
  text += ") (bwd -1 -2))";
  parsed p = parse(text.c_str());
  ASSERT_EQ(p.result, 1);
  ASSERT_EQ(p.fwd.size(), static_cast<std::size_t>(kValues));
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(p.fwd[i], i + 1.0) << "value " << i;
  EXPECT_EQ(p.bwd, (std::vector<double>{-1, -2}));
  EXPECT_EQ(p.printed, printed_lines(kValues + 2));
}

TEST(ParameterStringLength, ConvertsTokensOfAnyLength) {
  std::string long_token = "0." + std::string(20000, '0') + "1e20005";
  std::string text = "(rx (fwd " + long_token + " 2))";
  parsed p = parse(text.c_str());
  EXPECT_EQ(p.fwd, (std::vector<double>{1e4, 2}));
}

TEST(ParameterStringText, IsLeftUnchanged) {
  const std::string original = "(rx (fwd 1 2) (bwd 3))";
  std::string text = original;
  parse(text.c_str());
  EXPECT_EQ(text, original);
}

}  // namespace
