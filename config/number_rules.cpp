#include "config/number_rules.h"

#include <array>
#include <cstdint>

#include "config/decimal_to_double.h"

namespace tapline {

namespace {

constexpr int kKeptDigits = 24;
// Far beyond any double, yet small enough that no sum below can overflow.
constexpr std::int64_t kExponentLimit = 100000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_exponent_letter(char c) { return c == 'e' || c == 'E' || c == 'd' || c == 'D'; }

// The significant digits of a decimal number and the power of ten of the first.
struct decimal_digits {
  std::array<char, kKeptDigits + 1> digits{};  // the first 25 significant digits
  int count = 0;                               // how many of them are stored
  bool any_digit = false;                      // any digit at all, zeros included
  std::int64_t exponent = 0;                   // value = d.ddd... x 10^exponent
};

class number_reader {
 public:
  explicit number_reader(std::string_view text) : text_(text) {}

  double read() {
    skip_space();
    bool negative = read_sign();
    decimal_digits number = read_mantissa();
    if (!number.any_digit) return 0.0;
    number.exponent = clamp(number.exponent + read_exponent());
    double magnitude = number.count == 0 ? 0.0 : to_double(round_to_kept_digits(number));
    return negative ? -magnitude : magnitude;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0'; }

  void skip_space() {
    while (!at_end() && is_space(peek())) ++pos_;
  }

  bool read_sign() {
    char c = peek();
    if (c != '+' && c != '-') return false;
    ++pos_;
    return c == '-';
  }

  decimal_digits read_mantissa() {
    decimal_digits number;
    std::int64_t integer_digits = 0;     // significant digits before the point
    std::int64_t zeros_after_point = 0;  // zeros between the point and the first significant digit
    bool after_point = false;
    for (; !at_end(); ++pos_) {
      char c = peek();
      if (c == '.' && !after_point) {
        after_point = true;
        continue;
      }
      if (!is_digit(c)) break;
      number.any_digit = true;
      if (c == '0' && number.count == 0) {
        if (after_point) zeros_after_point = saturating_increment(zeros_after_point);
        continue;
      }
      if (!after_point) integer_digits = saturating_increment(integer_digits);
      if (number.count < kKeptDigits + 1) number.digits[number.count++] = c;
    }
    number.exponent = integer_digits > 0 ? integer_digits - 1 : -(zeros_after_point + 1);
    return number;
  }

  // An exponent counts only with at least one digit after its letter and sign.
  std::int64_t read_exponent() {
    if (!is_exponent_letter(peek())) return 0;
    std::size_t sign_width = (peek(1) == '+' || peek(1) == '-') ? 1 : 0;
    if (!is_digit(peek(1 + sign_width))) return 0;
    bool negative = sign_width == 1 && peek(1) == '-';
    pos_ += 1 + sign_width;
    std::int64_t value = 0;
    for (; !at_end() && is_digit(peek()); ++pos_) {
      value = clamp(value * 10 + (peek() - '0'));
    }
    return negative ? -value : value;
  }

  static std::int64_t saturating_increment(std::int64_t value) {
    return value < kExponentLimit ? value + 1 : value;
  }
  static std::int64_t clamp(std::int64_t value) {
    if (value > kExponentLimit) return kExponentLimit;
    if (value < -kExponentLimit) return -kExponentLimit;
    return value;
  }

  // Keeps 24 digits; a 25th digit of 5 or more carries into the 24th.
  static decimal_digits round_to_kept_digits(decimal_digits number) {
    if (number.count <= kKeptDigits) return number;
    bool round_up = number.digits[kKeptDigits] >= '5';
    number.count = kKeptDigits;
    if (!round_up) return number;
    int i = kKeptDigits - 1;
    while (i >= 0 && number.digits[i] == '9') number.digits[i--] = '0';
    if (i >= 0) {
      ++number.digits[i];
    } else {
      number.digits[0] = '1';
      number.exponent = clamp(number.exponent + 1);
    }
    return number;
  }

  static double to_double(const decimal_digits& number) {
    return decimal_to_double(number.digits.data(), number.count, number.exponent);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

double parse_number(std::string_view token) { return number_reader(token).read(); }

}  // namespace tapline
