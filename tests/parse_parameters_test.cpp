#include "config/parse_parameters.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "memory/allocation.h"
#include "tests/support/parameter_string_cases.h"
#include "tests/support/stdout_capture.h"

namespace {

using tapline::tap_lists;
using tapline::test_support::capture_stdout;
using tapline::test_support::parameter_string_case;
using tapline::test_support::parameter_string_cases;
using tapline::test_support::parser_lines;

struct parsed {
  int result = 0;
  std::vector<double> fwd, bwd;
  std::string printed;
};

parsed parse(const char* text) {
  tap_lists lists{};
  parsed out;
  out.printed = capture_stdout([&] { out.result = tapline::parse_parameters(&lists, text); });
  if (lists.fwd_coeffs != nullptr) out.fwd.assign(lists.fwd_coeffs, lists.fwd_coeffs + lists.fwd_count);
  if (lists.bwd_coeffs != nullptr) out.bwd.assign(lists.bwd_coeffs, lists.bwd_coeffs + lists.bwd_count);
  tapline::release(lists.fwd_coeffs);
  tapline::release(lists.bwd_coeffs);
  return out;
}

std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
  return out;
}

class ParameterStrings : public ::testing::TestWithParam<parameter_string_case> {};

TEST_P(ParameterStrings, FillTheTapListsAndPrintTheCount) {
  const parameter_string_case& c = GetParam();
  parsed p = parse(c.text.c_str());
  ASSERT_EQ(p.result, 1);
  EXPECT_EQ(bits(p.fwd), bits(c.fwd));
  EXPECT_EQ(bits(p.bwd), bits(c.bwd));
  EXPECT_EQ(p.printed, parser_lines(c.fwd.size() + c.bwd.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterStrings, ::testing::ValuesIn(parameter_string_cases()));

TEST(ParameterStringNull, FailsWithNothingPrinted) {
  tap_lists lists{};
  std::string printed = capture_stdout([&] { EXPECT_EQ(tapline::parse_parameters(&lists, nullptr), 0); });
  EXPECT_EQ(printed, "");
  EXPECT_EQ(lists.fwd_coeffs, nullptr);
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
  EXPECT_EQ(p.printed, parser_lines(kValues + 2));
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
