#pragma once

#include <stdexcept>
#include <string>

namespace tapline::host {

// Exit codes of the tapline program, one per kind of failure, so scripts can
// tell a typo on the command line from a model that refuses to start.
enum class exit_code : int {
  ok = 0,
  bad_command_line = 2,  // unknown option, missing value, bad number
  bad_input = 3,         // missing or unreadable file, malformed content
  model_failed = 4,      // load, symbol lookup, AMI_Init or AMI_GetWave failed
  output_failed = 5,     // an output file could not be written
  no_open_eye = 6,       // tune: no stable tap set opens the eye
  cases_failed = 7,      // sweep: some cases failed; each is a row with its error
};

// A failure reported to the user as one line on standard error.
class host_error : public std::runtime_error {
 public:
  host_error(exit_code code, const std::string& message)
      : std::runtime_error(message), code_(code), message_(message) {}
  exit_code code() const { return code_; }
  // The whole message: what() ends at the first NUL, which a message
  // quoting a file's bytes may hold.
  const std::string& message() const { return message_; }

 private:
  exit_code code_;
  std::string message_;
};

}  // namespace tapline::host
