#pragma once

#include <cstddef>

namespace tapline {

// Every msg text is at least 8,000 bytes, which a host may read in full; a
// longer parameter string gets a buffer that holds its whole message line,
// so the text is never cut.
inline constexpr std::size_t kMinMessageBufferBytes = 8000;

// A new buffer holding " AMI_dll_parameters_in: '<parameters_in>' \n",
// zero-filled after it, for a non-null parameter string. Null when memory
// runs out.
char* new_parameters_message(const char* parameters_in);

// What msg points at after a failed AMI_Init: texts of the model's own,
// static and read-only, zero-filled to kMinMessageBufferBytes like a new
// buffer. The host has no instance to release a failed call's text through,
// so that text must not be allocated.
const char* failure_message();                  // the empty text
const char* null_parameters_failure_message();  // the message line, "(null)" for the string

}  // namespace tapline
