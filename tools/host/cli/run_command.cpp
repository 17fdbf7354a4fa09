#include "tools/host/base/text_file.h"
#include "tools/host/cli/commands.h"
#include "tools/host/cli/run_files.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/render/progress_bar.h"

namespace tapline::host {

namespace {

int run_with(const command_line& options) {
  const run_settings& run = options.run;
  check_outputs(options);
  progress_bar bar("equalising", run.outputs.show_progress);
  run_report report = run_link(run, bar.callback());
  print_warnings(report.warnings);
  write_run_pictures(report, run.outputs);
  write_standard_output(run.outputs.json ? report_json(report) : report_table(report));
  return 0;
}

}  // namespace

// demo draws its eye even when not asked where.
int demo_command(const command_line& options) {
  command_line demo = options;
  if (!demo.run.outputs.svg_path) demo.run.outputs.svg_path = "eye.svg";
  return run_with(demo);
}

int run_command(const command_line& options) { return run_with(options); }

}  // namespace tapline::host
