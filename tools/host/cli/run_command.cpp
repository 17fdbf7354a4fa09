#include <cstdio>

#include "tools/host/cli/commands.h"
#include "tools/host/cli/run_files.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/render/progress_bar.h"

namespace tapline::host {

namespace {

int run_with(const run_settings& run) {
  check_run_pictures(run.outputs);
  progress_bar bar("equalising", run.outputs.show_progress);
  run_report report = run_link(run, bar.callback());
  write_run_pictures(report, run.outputs);
  std::fputs((run.outputs.json ? report_json(report) : report_table(report)).c_str(), stdout);
  return 0;
}

}  // namespace

// demo draws its eye even when not asked where.
int demo_command(const command_line& options) {
  run_settings run = options.run;
  if (!run.outputs.svg_path) run.outputs.svg_path = "eye.svg";
  return run_with(run);
}

int run_command(const command_line& options) { return run_with(options.run); }

}  // namespace tapline::host
