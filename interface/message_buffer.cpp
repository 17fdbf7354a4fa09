#include "interface/message_buffer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tapline {

namespace {

constexpr std::string_view kPrefix = " AMI_dll_parameters_in: '";
constexpr std::string_view kSuffix = "' \n";
constexpr std::string_view kNullText = "(null)";

std::string_view parameters_text(const char* parameters_in) {
  return parameters_in == nullptr ? kNullText : std::string_view(parameters_in);
}

}  // namespace

std::size_t message_buffer_size(const char* parameters_in) {
  std::size_t line = kPrefix.size() + parameters_text(parameters_in).size() + kSuffix.size() + 1;
  return std::max(kMinMessageBufferBytes, line);
}

void write_parameters_message(char* buffer, std::size_t buffer_size, const char* parameters_in) {
  if (buffer == nullptr || buffer_size == 0) return;
  std::size_t room = buffer_size - 1;
  std::size_t length = 0;
  for (std::string_view piece : {kPrefix, parameters_text(parameters_in), kSuffix}) {
    std::size_t copied = std::min(piece.size(), room - length);
    std::memcpy(buffer + length, piece.data(), copied);
    length += copied;
  }
  buffer[length] = '\0';
}

}  // namespace tapline
