#include "interface/message_buffer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "memory/allocation.h"

namespace tapline {

namespace {

constexpr std::string_view kPrefix = " AMI_dll_parameters_in: '";
constexpr std::string_view kSuffix = "' \n";

constexpr std::size_t line_size(std::string_view parameters) {
  return kPrefix.size() + parameters.size() + kSuffix.size() + 1;
}

// Writes the line without its terminating zero into a buffer of
// line_size(parameters) bytes or more that is already zero-filled.
constexpr void write_line(char* buffer, std::string_view parameters) {
  for (std::string_view piece : {kPrefix, parameters, kSuffix}) {
    buffer = std::copy(piece.begin(), piece.end(), buffer);
  }
}

using static_text = std::array<char, kMinMessageBufferBytes>;

constexpr static_text null_parameters_line() {
  static_text text{};
  write_line(text.data(), "(null)");
  return text;
}

// Built at compile time, so they live in read-only data.
constexpr static_text kEmptyText{};
constexpr static_text kNullParametersText = null_parameters_line();

}  // namespace

char* new_parameters_message(const char* parameters_in) {
  std::string_view parameters(parameters_in);
  char* buffer = allocate_array<char>(std::max(kMinMessageBufferBytes, line_size(parameters)));
  if (buffer != nullptr) write_line(buffer, parameters);
  return buffer;
}

const char* failure_message() { return kEmptyText.data(); }

const char* null_parameters_failure_message() { return kNullParametersText.data(); }

}  // namespace tapline
