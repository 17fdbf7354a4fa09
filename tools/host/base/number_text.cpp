#include "tools/host/base/number_text.h"

#include <charconv>
#include <cstdio>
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

}  // namespace tapline::host
