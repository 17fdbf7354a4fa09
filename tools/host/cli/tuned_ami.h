#pragma once

#include "tools/host/driving/run_settings.h"
#include "tools/host/report/tune_report.h"

namespace tapline::host {

// With --write-ami: the tuned .ami, the report's .ami with each tuned leaf's
// default replaced (every other byte unchanged). Sets report.written_ami and
// notes a Modulation the file keeps that is not the one the taps were tuned
// for. Writes nothing when the eye stays shut (a note says so). Throws host_error when the .ami cannot be
// read or the file written.
void write_tuned_ami(tune_report& report, const tune_settings& tune);

}  // namespace tapline::host
