#pragma once

#include <span>

#include "tools/host/cli/command_line.h"

namespace tapline::host {

// The commands of tapline, one file each; each returns the program's exit
// code and throws host_error for a failure it reports as one line.
int demo_command(const command_line& options);  // run_command.cpp
int run_command(const command_line& options);
int channel_command(const command_line& options);
int tune_command(const command_line& options);
int sweep_command(const command_line& options);
int params_command(const command_line& options);
int version_command(const command_line& options);  // help_command.cpp

// One row of the command table in main.cpp.
struct command_tool {
  command what;
  const char* usage;        // what follows the command's name; "\n" between alternative forms
  const char* description;  // one line
  int (*run)(const command_line& options);
};

// tapline help [COMMAND]: the overview of every command in `tools`, or the
// usage and options of one.
int help_command(const command_line& options, std::span<const command_tool> tools);

}  // namespace tapline::host
