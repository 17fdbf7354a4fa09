#include "config/decimal_to_double.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <limits>
#include <random>
#include <string>

namespace {

// The C++ library's correctly rounded reading of "d.ddd...e<exponent>".
double library_reading(const std::string& digits, std::int64_t exponent) {
  std::string text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
  double value = 0.0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    return exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

struct digit_range {
  int most_digits;
  std::int64_t lowest_exponent, highest_exponent;
};

TEST(DecimalToDouble, MatchesCorrectRoundingAcrossTheWholeRange) {
  std::mt19937_64 random(7);
  // The whole range, and the short numbers parameter strings are made of.
  for (digit_range range : {digit_range{24, -330, 312}, digit_range{17, -25, 25}})
    for (int trial = 0; trial < 20000; ++trial) {
      int count = std::uniform_int_distribution<int>(1, range.most_digits)(random);
      std::string digits(1, static_cast<char>('1' + random() % 9));
      for (int i = 1; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
      std::int64_t exponent =
          std::uniform_int_distribution<std::int64_t>(range.lowest_exponent, range.highest_exponent)(random);
      ASSERT_EQ(bits_of(tapline::decimal_to_double(digits.data(), count, exponent)),
                bits_of(library_reading(digits, exponent)))
          << digits << "e" << exponent;
    }
}

struct boundary_case {
  const char* digits;
  std::int64_t exponent;
  double expected;
};

TEST(DecimalToDouble, RoundsAtTheEdgesOfTheRange) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();
  for (const boundary_case& c : {
           boundary_case{"17976931348623158", 308, kMax},  // below the halfway point to 2^1024
           boundary_case{"17976931348623159", 308, std::numeric_limits<double>::infinity()},
           boundary_case{"24703282292062327", -324, 0.0},  // below half the smallest denormal
           boundary_case{"24703282292062328", -324, kDenormMin},
           boundary_case{"22250738585072011", -308, 2.2250738585072011e-308},  // denormal to normal
           boundary_case{"9", -325, 0.0},
           boundary_case{"1", 309, std::numeric_limits<double>::infinity()},
           boundary_case{"1", 0, 1.0},
       }) {
    EXPECT_EQ(bits_of(tapline::decimal_to_double(
                  c.digits, static_cast<int>(std::char_traits<char>::length(c.digits)), c.exponent)),
              bits_of(c.expected))
        << c.digits << "e" << c.exponent;
  }
}

}  // namespace
