#include <cstdio>
#include <string>

#include "tools/host/base/host_error.h"
#include "tools/host/base/text_file.h"
#include "tools/host/cli/commands.h"
#include "tools/host/cli/run_files.h"
#include "tools/host/cli/tuned_ami.h"
#include "tools/host/driving/link_tune.h"
#include "tools/host/driving/tune_run.h"
#include "tools/host/render/progress_bar.h"

namespace tapline::host {

namespace {

// --tune-tx, --tune-ctle: the Tx FFE and CTLE searched with the model's taps.
int whole_link_tune(const command_line& options, progress_bar& bar) {
  link_tune_report report = run_link_tune(options.run, options.tune, bar.callback());
  write_tuned_ami(report.tuned, options.tune, report.link_options);
  write_run_pictures(report.tuned.time_domain, options.run.outputs);
  write_standard_output(options.run.outputs.json ? link_tune_json(report) : link_tune_table(report));
  return report.tuned.eye_open ? 0 : static_cast<int>(exit_code::no_open_eye);
}

std::string search_detail(const search_progress& p) {
  char text[128];
  std::snprintf(text, sizeof text, "  %d of ~%d tap sets, best opening %.4f, ~%.0f s left", p.judged,
                p.planned, p.best_ratio, p.seconds_left);
  return text;
}

}  // namespace

int tune_command(const command_line& options) {
  check_outputs(options);
  progress_bar bar("tuning", options.run.outputs.show_progress);
  if (options.tune.tune_tx || options.tune.tune_ctle) return whole_link_tune(options, bar);
  auto searching = [&bar](const search_progress& p) {
    bar.show(static_cast<std::size_t>(p.judged), static_cast<std::size_t>(p.planned), search_detail(p));
  };
  auto confirming = [&bar](std::int64_t done, std::int64_t total) {
    bar.show(static_cast<std::size_t>(done), static_cast<std::size_t>(total),
             "  the run with the tuned taps");
  };
  tune_report report = run_tune(options.run, options.tune, confirming, nullptr, searching);
  print_warnings(report.warnings);
  write_tuned_ami(report, options.tune);
  write_run_pictures(report.time_domain, options.run.outputs);
  write_standard_output(options.run.outputs.json ? tune_json(report) : tune_table(report));
  return report.eye_open ? 0 : static_cast<int>(exit_code::no_open_eye);
}

}  // namespace tapline::host
