#include "config/decimal_to_double.h"

#include <array>
#include <bit>
#include <limits>

namespace tapline {

namespace {

// Unsigned integers of up to 1,536 bits: enough for 24 digits times 10^309,
// for 10^348, and for either scaled by the 2^1074 of the smallest denormal.
class big_unsigned {
 public:
  explicit big_unsigned(std::uint32_t value = 0) { words_[0] = value; }

  void multiply_by(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& word : words_) {
      std::uint64_t product = static_cast<std::uint64_t>(word) * factor + carry;
      word = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
  }

  void add(std::uint32_t value) {
    std::uint64_t carry = value;
    for (std::size_t i = 0; i < kWords && carry != 0; ++i) {
      std::uint64_t sum = words_[i] + carry;
      words_[i] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
  }

  void shift_left(int bits) {
    if (bits <= 0) return;
    int whole = bits / 32, part = bits % 32;
    for (int i = kWords - 1; i >= 0; --i) {
      std::uint64_t high = i - whole >= 0 ? words_[i - whole] : 0;
      std::uint64_t low = part != 0 && i - whole - 1 >= 0 ? words_[i - whole - 1] : 0;
      words_[i] = static_cast<std::uint32_t>((high << part) | (low >> (32 - part)));
    }
  }

  void subtract(const big_unsigned& other) {  // *this >= other
    std::int64_t borrow = 0;
    for (int i = 0; i < kWords; ++i) {
      std::int64_t difference = static_cast<std::int64_t>(words_[i]) - other.words_[i] - borrow;
      borrow = difference < 0 ? 1 : 0;
      words_[i] = static_cast<std::uint32_t>(difference + (borrow << 32));
    }
  }

  int compare(const big_unsigned& other) const {
    for (int i = kWords - 1; i >= 0; --i) {
      if (words_[i] != other.words_[i]) return words_[i] < other.words_[i] ? -1 : 1;
    }
    return 0;
  }

  int bit_length() const {
    for (int i = kWords - 1; i >= 0; --i) {
      if (words_[i] != 0) return 32 * i + std::bit_width(words_[i]);
    }
    return 0;
  }

 private:
  static constexpr int kWords = 48;
  std::array<std::uint32_t, kWords> words_{};
};

constexpr int kMantissaBits = 52;
constexpr int kMinNormalExponent = -1022;
constexpr int kMaxExponent = 1023;
constexpr int kDenormalShift = 1074;  // 2^-1074 is the smallest denormal

void multiply_by_power_of_ten(big_unsigned& value, std::int64_t exponent) {
  for (std::int64_t i = 0; i < exponent; ++i) value.multiply_by(10);
}

// floor(log2(numerator / denominator)) for non-zero operands.
int binary_exponent(const big_unsigned& numerator, const big_unsigned& denominator) {
  int estimate = numerator.bit_length() - denominator.bit_length();
  big_unsigned n = numerator, d = denominator;
  if (estimate >= 0)
    d.shift_left(estimate);
  else
    n.shift_left(-estimate);
  return n.compare(d) >= 0 ? estimate : estimate - 1;
}

// numerator / denominator rounded to an integer, ties to even, for a quotient
// below 2^54.
std::uint64_t divide_rounded(big_unsigned numerator, const big_unsigned& denominator) {
  std::uint64_t quotient = 0;
  for (int bit = 54; bit >= 0; --bit) {
    big_unsigned shifted = denominator;
    shifted.shift_left(bit);
    if (numerator.compare(shifted) >= 0) {
      numerator.subtract(shifted);
      quotient |= std::uint64_t{1} << bit;
    }
  }
  numerator.shift_left(1);  // twice the remainder against the denominator
  int half = numerator.compare(denominator);
  if (half > 0 || (half == 0 && (quotient & 1) != 0)) ++quotient;
  return quotient;
}

}  // namespace

double decimal_to_double(const char* digits, int count, std::int64_t exponent) {
  // Far outside the range the digits cannot bring the value back.
  if (exponent > 309) return std::numeric_limits<double>::infinity();
  if (exponent < -325) return 0.0;

  big_unsigned numerator(0);
  for (int i = 0; i < count; ++i) {
    numerator.multiply_by(10);
    numerator.add(static_cast<std::uint32_t>(digits[i] - '0'));
  }
  std::int64_t scale = exponent - (count - 1);  // value = numerator x 10^scale
  big_unsigned denominator(1);
  if (scale >= 0)
    multiply_by_power_of_ten(numerator, scale);
  else
    multiply_by_power_of_ten(denominator, -scale);

  int exponent2 = binary_exponent(numerator, denominator);
  bool normal = exponent2 >= kMinNormalExponent;
  // Scale so that the quotient holds the 53 (or, for a denormal, fewer) bits.
  int shift = normal ? kMantissaBits - exponent2 : kDenormalShift;
  if (shift >= 0)
    numerator.shift_left(shift);
  else
    denominator.shift_left(-shift);
  std::uint64_t mantissa = divide_rounded(numerator, denominator);

  if (normal && mantissa == (std::uint64_t{1} << (kMantissaBits + 1))) {
    mantissa >>= 1;  // rounding carried into a new binary digit
    ++exponent2;
  }
  if (normal && exponent2 > kMaxExponent) return std::numeric_limits<double>::infinity();
  std::uint64_t bits = normal ? (static_cast<std::uint64_t>(exponent2 + kMaxExponent) << kMantissaBits) |
                                    (mantissa & ((std::uint64_t{1} << kMantissaBits) - 1))
                              : mantissa;  // a denormal rounding up to 2^52 is the smallest normal
  return std::bit_cast<double>(bits);
}

}  // namespace tapline
