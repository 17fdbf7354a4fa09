#pragma once

#include <cstddef>

namespace tapline {

// The msg buffer is at least 8,000 bytes and grows to hold the whole message
// line of a longer parameter string, so the text is never cut.
inline constexpr std::size_t kMinMessageBufferBytes = 8000;

// Bytes needed for the message line of this parameter string (null allowed).
std::size_t message_buffer_size(const char* parameters_in);

// Writes " AMI_dll_parameters_in: '<parameters_in>' \n" into the buffer,
// "(null)" standing in for a null string; never writes past buffer_size bytes
// and always leaves a terminating zero.
void write_parameters_message(char* buffer, std::size_t buffer_size, const char* parameters_in);

}  // namespace tapline
