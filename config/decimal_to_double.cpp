#include "config/decimal_to_double.h"

#include <array>
#include <bit>
#include <limits>

namespace tapline {

namespace {

// Unsigned integers of up to 1,536 bits: enough for 24 digits times 10^309,
// for 10^348, and for either scaled by the 2^1074 of the smallest denormal.
// Only the words in use are touched, so small values stay cheap.
class big_unsigned {
 public:
  explicit big_unsigned(std::uint32_t value) {
    words_[0] = value;
    used_ = value != 0 ? 1 : 0;
  }

  void multiply_add(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (int i = 0; i < used_; ++i) {
      std::uint64_t product = static_cast<std::uint64_t>(words_[i]) * factor + carry;
      words_[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) words_[used_++] = static_cast<std::uint32_t>(carry);
  }

  void shift_left(int bits) {
    if (bits <= 0 || used_ == 0) return;
    int whole = bits / 32, part = bits % 32;
    int top = used_ + whole;  // the highest word that may become non-zero
    for (int i = top; i >= 0; --i) {
      std::uint64_t high = i - whole >= 0 && i - whole < used_ ? words_[i - whole] : 0;
      std::uint64_t low =
          part != 0 && i - whole - 1 >= 0 && i - whole - 1 < used_ ? words_[i - whole - 1] : 0;
      words_[i] = static_cast<std::uint32_t>((high << part) | (low >> (32 - part)));
    }
    used_ = top + 1;
    trim();
  }

  void shift_right_one() {
    for (int i = 0; i < used_; ++i) {
      std::uint32_t carried = i + 1 < used_ ? words_[i + 1] << 31 : 0;
      words_[i] = (words_[i] >> 1) | carried;
    }
    trim();
  }

  void subtract(const big_unsigned& other) {  // *this >= other
    std::int64_t borrow = 0;
    for (int i = 0; i < used_; ++i) {
      std::int64_t difference =
          static_cast<std::int64_t>(words_[i]) - (i < other.used_ ? other.words_[i] : 0) - borrow;
      borrow = difference < 0 ? 1 : 0;
      words_[i] = static_cast<std::uint32_t>(difference + (borrow << 32));
    }
    trim();
  }

  int compare(const big_unsigned& other) const {
    if (used_ != other.used_) return used_ < other.used_ ? -1 : 1;
    for (int i = used_ - 1; i >= 0; --i) {
      if (words_[i] != other.words_[i]) return words_[i] < other.words_[i] ? -1 : 1;
    }
    return 0;
  }

  int bit_length() const { return used_ == 0 ? 0 : 32 * (used_ - 1) + std::bit_width(words_[used_ - 1]); }

 private:
  void trim() {
    while (used_ > 0 && words_[used_ - 1] == 0) --used_;
  }

  static constexpr int kWords = 48;
  std::array<std::uint32_t, kWords> words_{};
  int used_ = 0;
};

constexpr int kMantissaBits = 52;
constexpr int kMinNormalExponent = -1022;
constexpr int kMaxExponent = 1023;
constexpr int kDenormalShift = 1074;  // 2^-1074 is the smallest denormal

constexpr std::uint32_t kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};

void multiply_by_power_of_ten(big_unsigned& value, std::int64_t exponent) {
  for (; exponent >= 9; exponent -= 9) value.multiply_add(kPowersOfTen[9], 0);
  value.multiply_add(kPowersOfTen[exponent], 0);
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
// below 2^55.
std::uint64_t divide_rounded(big_unsigned numerator, const big_unsigned& denominator) {
  constexpr int kTopBit = 54;
  big_unsigned shifted = denominator;
  shifted.shift_left(kTopBit);
  std::uint64_t quotient = 0;
  for (int bit = kTopBit; bit >= 0; --bit) {
    if (numerator.compare(shifted) >= 0) {
      numerator.subtract(shifted);
      quotient |= std::uint64_t{1} << bit;
    }
    shifted.shift_right_one();
  }
  numerator.shift_left(1);  // twice the remainder against the denominator
  int half = numerator.compare(denominator);
  if (half > 0 || (half == 0 && (quotient & 1) != 0)) ++quotient;
  return quotient;
}

// Up to 15 digits are an exact double and 10^22 is the largest exact power
// of ten, so one correctly rounded multiplication or division is the answer.
bool read_exactly_with_one_operation(const char* digits, int count, std::int64_t scale, double& value) {
  constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (count > 15 || scale > 22 || scale < -22) return false;
  std::uint64_t integer = 0;
  for (int i = 0; i < count; ++i) integer = integer * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  double exact = static_cast<double>(integer);
  value = scale >= 0 ? exact * kExactPowers[scale] : exact / kExactPowers[-scale];
  return true;
}

}  // namespace

double decimal_to_double(const char* digits, int count, std::int64_t exponent) {
  // Far outside the range the digits cannot bring the value back.
  if (exponent > 309) return std::numeric_limits<double>::infinity();
  if (exponent < -325) return 0.0;
  std::int64_t scale = exponent - (count - 1);  // value = digits as an integer x 10^scale
  double quick = 0.0;
  if (read_exactly_with_one_operation(digits, count, scale, quick)) return quick;

  big_unsigned numerator(0);
  for (int i = 0; i < count; ++i) numerator.multiply_add(10, static_cast<std::uint32_t>(digits[i] - '0'));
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
