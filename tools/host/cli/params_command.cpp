#include "tools/host/base/text_file.h"
#include "tools/host/cli/commands.h"
#include "tools/host/driving/link_run.h"

namespace tapline::host {

int params_command(const command_line& options) {
  write_standard_output(parameter_string_for(options.run.link) + "\n");
  return 0;
}

}  // namespace tapline::host
