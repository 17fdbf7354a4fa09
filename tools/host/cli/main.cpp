// tapline: a small stand-in for a channel simulator. It loads an IBIS-AMI
// receiver model with dlopen, drives it block by block and measures the eye
// before and after the model.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/cli/channel_command.h"
#include "tools/host/cli/command_line.h"
#include "tools/host/cli/run_files.h"
#include "tools/host/cli/sweep_command.h"
#include "tools/host/cli/tuned_ami.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/driving/tune_run.h"
#include "tools/host/render/progress_bar.h"

namespace {

using namespace tapline::host;

// --emit-commands prints the cases' commands; --collect gathers what they
// wrote; otherwise the cases run here.
int run_sweep_command(const command_line& options) {
  if (options.sweep.emit_commands_dir) {
    std::fputs(sweep_commands(options).c_str(), stdout);
    return 0;
  }
  sweep_result result =
      options.sweep.collect_dir ? collect_sweep(*options.sweep.collect_dir) : run_sweep(options);
  write_sweep_files(options, result);
  std::fputs(sweep_summary(options, result).c_str(), stdout);
  if (!options.sweep.collect_dir)
    std::fprintf(stderr, "tapline: %zu cases in %.2f s on %d jobs\n", result.rows.size(), result.seconds,
                 result.jobs);
  return result.failed > 0 ? static_cast<int>(exit_code::cases_failed) : 0;
}

int run_command(const command_line& options) {
  switch (options.what) {
    case command::help:
      std::fputs(usage_text(), stdout);
      return 0;
    case command::params:
      std::printf("%s\n", parameter_string_for(options.run.link).c_str());
      return 0;
    case command::channel: {
      channel_report report = describe_channel(options.run);
      std::fputs((options.run.outputs.json ? channel_json(report) : channel_table(report)).c_str(), stdout);
      return 0;
    }
    case command::tune: {
      check_run_pictures(options.run.outputs);
      check_tuned_ami_writable(options.tune);
      progress_bar bar("equalising", options.run.outputs.show_progress);
      tune_report report = run_tune(options.run, options.tune, bar.callback());
      write_tuned_ami(report, options.tune);
      write_run_pictures(report.time_domain, options.run.outputs);
      std::fputs((options.run.outputs.json ? tune_json(report) : tune_table(report)).c_str(), stdout);
      return report.eye_open ? 0 : static_cast<int>(exit_code::no_open_eye);
    }
    case command::sweep:
      return run_sweep_command(options);
    case command::run:
    case command::demo: {
      run_settings run = options.run;
      if (!run.outputs.svg_path && options.what == command::demo) run.outputs.svg_path = "eye.svg";
      check_run_pictures(run.outputs);
      progress_bar bar("equalising", run.outputs.show_progress);
      run_report report = run_link(run, bar.callback());
      write_run_pictures(report, run.outputs);
      std::string text = options.run.outputs.json ? report_json(report) : report_table(report);
      std::fputs(text.c_str(), stdout);
      return 0;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    command_line options = read_command_line(std::vector<std::string>(argv + 1, argv + argc));
    for (const std::string& warning : zero_value_warnings(options.run))
      std::fprintf(stderr, "tapline: %s\n", warning.c_str());
    return run_command(options);
  } catch (const host_error& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "tapline: %s\n", error.what());
    return static_cast<int>(error.code());
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "tapline: %s\n", error.what());
    return 1;
  }
}
