#include "tools/host/base/text_file.h"
#include "tools/host/cli/commands.h"
#include "tools/host/cli/run_files.h"
#include "tools/host/driving/channel_description.h"
#include "tools/host/render/run_page.h"

namespace tapline::host {

int channel_command(const command_line& options) {
  check_outputs(options);
  channel_report report = describe_channel(options.run);
  print_warnings(report.warnings);
  if (options.run.outputs.svg_path) {
    report.svg_path = *options.run.outputs.svg_path;
    write_text_file(report.svg_path, svg::document(channel_picture(report)));
  }
  write_standard_output(options.run.outputs.json ? channel_json(report) : channel_table(report));
  return 0;
}

}  // namespace tapline::host
