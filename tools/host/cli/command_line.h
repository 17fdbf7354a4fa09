#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/driving/run_settings.h"

namespace tapline::host {

enum class command { help, version, params, run, demo, channel, tune, sweep };

// The word that names the command on the command line: "run", "--version".
std::string_view command_name(command what);

// What the command line chose: the command and its settings.
struct command_line {
  command what = command::help;
  std::optional<command> topic;  // help: the command whose usage and options to print
  run_settings run;
  tune_settings tune;
  sweep_settings sweep;
  bool operator==(const command_line&) const = default;
};

// Reads the arguments after the program name. Throws host_error (bad
// command line) with a one-line reason for anything it does not understand,
// and for an option the command does not take.
command_line read_command_line(const std::vector<std::string>& arguments);

// The arguments after the program name that read back as `options`: the
// command's name, then its options in the option table's order.
std::vector<std::string> command_arguments(const command_line& options);

// One warning per --set of a value that reads as 0, which the model would
// drop (every later tap moving one UI earlier).
std::vector<std::string> zero_value_warnings(const run_settings& options);

}  // namespace tapline::host
