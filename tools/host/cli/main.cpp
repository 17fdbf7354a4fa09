// tapline: a small stand-in for a channel simulator. It loads an IBIS-AMI
// receiver model with dlopen, drives it block by block and measures the eye
// before and after the model.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/base/printable_text.h"
#include "tools/host/base/text_file.h"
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

int reported(const std::string& error, int code) {
  // What standard output holds goes before the error; fflush(nullptr)
  // flushes only the streams still open, and stdout may be closed by now.
  std::fflush(nullptr);
  std::fprintf(stderr, "tapline: %s\n", error.c_str());
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    command_line options = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& warning : zero_value_warnings(options.run))
      std::fprintf(stderr, "tapline: %s\n", warning.c_str());
    int code = run_command_line(options);
    // A table lost on a full disk is a failed command, whatever it found.
    close_standard_output();
    return code;
  } catch (const host_error& error) {
    return reported(printable(error.message()), static_cast<int>(error.code()));
  } catch (const std::exception& error) {
    return reported(printable(error.what()), 1);
  }
}
