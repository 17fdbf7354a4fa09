#include "tools/host/base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <system_error>

namespace tapline::host {

namespace {

std::string_view trim_blanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

template <typename T>
std::optional<T> read_whole(std::string_view text) {
  text = trim_blanks(text);
  // from_chars takes no leading '+', which people do write.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  T value{};
  const char* end = text.data() + text.size();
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

}  // namespace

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
