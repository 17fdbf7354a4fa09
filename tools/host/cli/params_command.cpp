#include <cstdio>

#include "tools/host/cli/commands.h"
#include "tools/host/driving/link_run.h"

namespace tapline::host {

int params_command(const command_line& options) {
  std::printf("%s\n", parameter_string_for(options.run.link).c_str());
  return 0;
}

}  // namespace tapline::host
