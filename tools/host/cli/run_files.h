#pragma once

#include "tools/host/cli/command_line.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

// Before the command runs, not after it: throws host_error (output failed)
// for an output whose folder cannot be written, then (bad command line)
// for an output that is the same file as one the command reads (--input,
// any part of a channel, --aggressor, --ami, --model), or as another
// output. --write-ami may replace its own --ami (the file is renamed over
// it whole).
void check_outputs(const command_line& options);

// Each warning on its own line of standard error, "tapline: warning: ...".
void print_warnings(const std::vector<std::string>& warnings);

// Draws and writes the run's --svg and --report, naming each in the report.
void write_run_pictures(run_report& report, const run_outputs& outputs);

}  // namespace tapline::host
