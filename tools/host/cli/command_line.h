#pragma once

#include <string>
#include <vector>

#include "tools/host/driving/run_settings.h"

namespace tapline::host {

// Reads the arguments after the program name. Throws host_error (bad
// command line) with a one-line reason for anything it does not understand.
run_options read_command_line(const std::vector<std::string>& arguments);

// One warning per --set of a value that reads as 0, which the model would
// drop (every later tap moving one UI earlier).
std::vector<std::string> zero_value_warnings(const run_options& options);

// The text of tapline --help.
const char* usage_text();

}  // namespace tapline::host
