#include "tools/host/cli/run_files.h"

#include "tools/host/base/text_file.h"
#include "tools/host/render/run_page.h"

namespace tapline::host {

void check_run_pictures(const run_outputs& outputs) {
  for (const std::optional<std::string>& path : {outputs.svg_path, outputs.report_path})
    if (path) check_writable(*path);
}

void write_run_pictures(run_report& report, const run_outputs& outputs) {
  if (outputs.svg_path) {
    report.svg_path = *outputs.svg_path;
    write_text_file(report.svg_path, run_svg(report));
  }
  if (outputs.report_path) {
    report.report_path = *outputs.report_path;
    write_text_file(report.report_path, run_page(report));
  }
}

}  // namespace tapline::host
