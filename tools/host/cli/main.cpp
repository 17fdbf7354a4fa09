// tapline: a small stand-in for a channel simulator. It loads an IBIS-AMI
// receiver model with dlopen, drives it block by block and measures the eye
// before and after the model.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/base/printable_text.h"
#include "tools/host/cli/command_line.h"
#include "tools/host/cli/commands.h"

namespace {

using namespace tapline::host;

int help(const command_line& options);

// Every command: what it is, how it is called, what it does in one line and
// the function that does it. The help is made from this table and the
// option table.
constexpr command_tool kCommands[] = {
    {command::demo, "[OPTIONS]",
     "built-in PRBS through the built-in channel into the built tapline_rx.so; prints the eye table, "
     "writes eye.svg",
     demo_command},
    {command::run, "[OPTIONS]", "a run like demo's, with the stimulus, model and outputs you choose",
     run_command},
    {command::channel, "FILE [OPTIONS]",
     "insertion loss, delay and pulse cursors of a Touchstone channel at --bit-time / --samples-per-ui, "
     "and its statistical eye",
     channel_command},
    {command::tune, "[OPTIONS]",
     "finds the float Model_Specific values (the taps) that open the channel's statistical eye at --ber "
     "widest",
     tune_command},
    {command::sweep, "--channel FILE[+FILE...]... [OPTIONS]\n--collect DIR [OPTIONS]",
     "one analysis per combination of the lists, in one table (tools/README.md, \"Sweeps\")", sweep_command},
    {command::params, "FILE.ami [OPTIONS]", "prints the parameter string built from FILE.ami",
     params_command},
    {command::help, "[COMMAND]", "this text, or the usage and options of COMMAND", help},
    {command::version, "", "the program's version", version_command},
};

int help(const command_line& options) { return help_command(options, kCommands); }

int run_command_line(const command_line& options) {
  for (const command_tool& tool : kCommands)
    if (tool.what == options.what) return tool.run(options);
  return help(options);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    command_line options = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& warning : zero_value_warnings(options.run))
      std::fprintf(stderr, "tapline: %s\n", warning.c_str());
    return run_command_line(options);
  } catch (const host_error& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "tapline: %s\n", printable(error.message()).c_str());
    return static_cast<int>(error.code());
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "tapline: %s\n", printable(error.what()).c_str());
    return 1;
  }
}
