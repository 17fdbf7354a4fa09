#include "config/number_rules.h"

#include <gtest/gtest.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

using tapline::parse_number;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct number_case {
  const char* token;
  double expected;
};
void PrintTo(const number_case& c, std::ostream* out) { *out << '"' << c.token << '"'; }

class NumberRules : public ::testing::TestWithParam<number_case> {};

TEST_P(NumberRules, ReadsLikeCLocaleAtof) {
  const number_case& c = GetParam();
  double value = parse_number(c.token);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(c.expected))
      << "token \"" << c.token << "\" gave " << value;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, NumberRules,
    ::testing::Values(
        // Plain forms, signs, the decimal point on either side.
        number_case{"42", 42.0}, number_case{"-0.25", -0.25}, number_case{"+.5", 0.5}, number_case{"5.", 5.0},
        number_case{"-.25e1", -2.5},
        // Leading white space of every kind, and what ends a number.
        number_case{" \t\v\f\r\n7", 7.0}, number_case{"1\r", 1.0}, number_case{"1.2.3", 1.2},
        number_case{"1,5", 1.0}, number_case{"3x", 3.0}, number_case{"2)", 2.0},
        // Exponents: e, E, d, D; a letter without digits is not an exponent.
        number_case{"1d1", 10.0}, number_case{"2D-1", 0.2}, number_case{"1E+2", 100.0},
        number_case{"1e", 1.0}, number_case{"1e+", 1.0}, number_case{"1e-x", 1.0}, number_case{"1ee2", 1.0},
        // No hexadecimal, no words: text without digits reads as zero.
        number_case{"0x10", 0.0}, number_case{"inf", 0.0}, number_case{"nan", 0.0}, number_case{"abc", 0.0},
        number_case{"", 0.0}, number_case{".", 0.0}, number_case{"-", 0.0}, number_case{"+-1", 0.0},
        number_case{"e5", 0.0},
        // Zero keeps its sign.
        number_case{"-0", -0.0}, number_case{"-0.000e7", -0.0}, number_case{"0e999999", 0.0},
        // Range: infinities above, subnormals kept, zeros below the smallest denormal.
        number_case{"1e400", kInf}, number_case{"-1e400", -kInf}, number_case{"1e-310", 1e-310},
        number_case{"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        number_case{"1e-400", 0.0}, number_case{"-1e-400", -0.0},
        number_case{"1e99999999999999999999999", kInf}, number_case{"1e-99999999999999999999999", 0.0},
        number_case{"1.7976931348623157e308", std::numeric_limits<double>::max()},
        // Leading zeros are not significant digits.
        number_case{"000000000000000000000000000000012.5", 12.5},
        number_case{"0.0000000000000000000000000000001", 1e-31},
        // 24 significant digits are kept: the cut ends below the halfway point
        // between 1 and the next double, although the full value lies above it.
        number_case{"1.000000000000000111022302465", 1.0},
        // The 25th digit rounds the 24th up, past the halfway point.
        number_case{"1.0000000000000003330669050", 1.0000000000000004},
        // A carry through all 24 digits moves the exponent.
        number_case{"9999999999999999999999995", 1e25},
        // Digits beyond the 25th do not count, however many there are.
        number_case{"1.00000000000000011102230249999999999999999999999999", 1.0}));

TEST(NumberRulesLocale, IgnoresTheHostLocale) {
  // A simulator may run with a comma as its decimal point.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr ||
                  std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") != nullptr;
  double point = parse_number("1.5");
  double comma = parse_number("1,5");
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(point, 1.5);
  EXPECT_EQ(comma, 1.0);
  ::testing::Test::RecordProperty("comma_locale_installed", switched ? "yes" : "no");
}

TEST(NumberRulesLength, ReadsTokensOfAnyLength) {
  std::string digits(100000, '1');
  double value = parse_number(digits);
  EXPECT_EQ(value, parse_number("1.11111111111111111111111e99999"));
  EXPECT_TRUE(std::isinf(value));
  std::string small = "0." + std::string(100000, '0') + "1";
  EXPECT_EQ(std::bit_cast<std::uint64_t>(parse_number(small)), 0u);
  EXPECT_EQ(parse_number("3.25" + std::string(50000, '0') + "e-1"), 0.325);
}

}  // namespace
