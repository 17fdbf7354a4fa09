#include "tools/host/base/number_text.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <system_error>
#include <type_traits>

namespace tapline::host {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A loop, not find_first_not_of: that looks each character up in the set
// with a call, and a data file trims hundreds of thousands of numbers.
std::string_view trim_blanks(std::string_view text) {
  std::size_t first = 0, end = text.size();
  while (first < end && is_blank(text[first])) ++first;
  while (end > first && is_blank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

// Powers of ten a double holds exactly.
constexpr std::array<double, 23> kExactPowersOfTen{1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kExactIntegers = std::uint64_t{1} << 53;

template <typename T>
std::optional<T> read_whole(std::string_view text) {
  text = trim_blanks(text);
  // from_chars takes no leading '+', which people do write.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  T value{};
  const char* end = text.data() + text.size();
  if constexpr (std::is_same_v<T, double>)
    if (!text.empty() && read_short_decimal(text.data(), end, value) == end) return value;
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

struct time_unit {
  double least;  // seconds: the smallest time shown in this unit
  double scale;  // its count in one second
  const char* name;
};

constexpr time_unit kPicoseconds{1e-12, 1e12, "ps"};

// The largest unit the time is at least one of; below a femtosecond, fs.
// The size before rounding decides, so 999.96 ps stays "1000 ps".
time_unit unit_for(double seconds) {
  static constexpr time_unit kUnits[] = {{1.0, 1.0, "s"},   {1e-3, 1e3, "ms"}, {1e-6, 1e6, "us"},
                                         {1e-9, 1e9, "ns"}, kPicoseconds,      {1e-15, 1e15, "fs"}};
  double size = std::abs(seconds);
  if (size == 0.0 || !std::isfinite(size)) return kPicoseconds;
  for (const time_unit& unit : kUnits)
    if (size >= unit.least) return unit;
  return kUnits[std::size(kUnits) - 1];
}

// The digits from at as one whole number; where they end.
const char* read_digits(const char* at, const char* end, std::uint64_t& digits) {
  for (; at != end; ++at) {
    auto digit = static_cast<unsigned>(*at) - unsigned{'0'};
    if (digit > 9) break;
    digits = digits * 10 + digit;  // wraps past 19 digits, which are refused
  }
  return at;
}

// Eight ASCII digits of a little-endian word as their number, if they are
// all digits: each byte's high nibble is 3, and stays 3 with 6 added.
bool eight_digits(std::uint64_t word, std::uint64_t& value) {
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0, kSix = 0x0606060606060606;
  if (((word & kHighNibbles) | (((word + kSix) & kHighNibbles) >> 4)) != 0x3333333333333333) return false;
  word -= 0x3030303030303030;
  word = word * 10 + (word >> 8);  // each pair of digits in the pair's low byte
  constexpr std::uint64_t kPairs = 0x000000FF000000FF;
  value = ((word & kPairs) * 0x000F424000000064 + ((word >> 16) & kPairs) * 0x0000271000000001) >> 32;
  return true;
}

// A fraction's digits, as read_digits, its first eight at once where the
// bytes' order allows: a data file's fractions have eight digits and more.
const char* read_fraction_digits(const char* at, const char* end, std::uint64_t& digits) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word = 0, eight = 0;
    if (end - at >= 8) {
      std::memcpy(&word, at, sizeof word);
      if (eight_digits(word, eight)) {
        digits = digits * 100000000 + eight;
        at += 8;
      }
    }
  }
  return read_digits(at, end, digits);
}

}  // namespace

const char* read_short_decimal(const char* at, const char* end, double& value) {
  bool negative = at != end && *at == '-';
  if (negative) ++at;
  std::uint64_t digits = 0;
  const char* whole = at;
  at = read_digits(at, end, digits);
  std::ptrdiff_t count = at - whole;
  if (count == 0) return nullptr;
  std::ptrdiff_t power = 0;
  if (at != end && *at == '.') {
    const char* fraction = ++at;
    at = read_fraction_digits(at, end, digits);
    if (at == fraction) return nullptr;
    count += at - fraction;
    power = fraction - at;
  }
  if (at != end && (*at == 'e' || *at == 'E')) {
    ++at;
    bool below = at != end && *at == '-';
    if (at != end && (*at == '-' || *at == '+')) ++at;
    std::uint64_t exponent = 0;
    const char* first = at;
    at = read_digits(at, end, exponent);
    if (at == first || at - first > 3) return nullptr;
    power += below ? -static_cast<std::ptrdiff_t>(exponent) : static_cast<std::ptrdiff_t>(exponent);
  }
  if (count > 19 || digits > kExactIntegers || power < -22 || power > 22) return nullptr;
  double scale = kExactPowersOfTen[static_cast<std::size_t>(power < 0 ? -power : power)];
  value = power < 0 ? static_cast<double>(digits) / scale : static_cast<double>(digits) * scale;
  if (negative) value = -value;
  return at;
}

std::optional<double> read_double(std::string_view text) { return read_whole<double>(text); }

std::optional<std::int64_t> read_integer(std::string_view text) { return read_whole<std::int64_t>(text); }

std::string_view format_exact(double value, char (&buffer)[32]) {
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, error == std::errc() ? static_cast<std::size_t>(end - buffer) : 0};
}

std::string printed(const char* pattern, double value) {
  if (value == 0.0) value = 0.0;
  char text[96];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string time_text(double seconds, int digits) {
  time_unit unit = unit_for(seconds);
  char pattern[16];
  std::snprintf(pattern, sizeof pattern, "%%.%dg %s", digits, unit.name);
  return printed(pattern, seconds * unit.scale);
}

}  // namespace tapline::host
