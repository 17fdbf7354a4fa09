#pragma once

#include <string>
#include <vector>

#include "tools/host/driving/run_settings.h"

namespace tapline::host {

enum class command { help, params, run, demo, channel, tune, sweep };

// What the command line chose: the command and its settings.
struct command_line {
  command what = command::help;
  run_settings run;
  tune_settings tune;
  sweep_settings sweep;
};

// Reads the arguments after the program name. Throws host_error (bad
// command line) with a one-line reason for anything it does not understand.
command_line read_command_line(const std::vector<std::string>& arguments);

// One warning per --set of a value that reads as 0, which the model would
// drop (every later tap moving one UI earlier).
std::vector<std::string> zero_value_warnings(const run_settings& options);

// The text of tapline --help.
const char* usage_text();

}  // namespace tapline::host
