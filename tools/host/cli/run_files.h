#pragma once

#include "tools/host/driving/run_settings.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

// Throws host_error (output failed) when --svg or --report could not be
// written: before the run, not after it.
void check_run_pictures(const run_outputs& outputs);

// Draws and writes the run's --svg and --report, naming each in the report.
void write_run_pictures(run_report& report, const run_outputs& outputs);

}  // namespace tapline::host
