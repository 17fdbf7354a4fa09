#pragma once

#include "tools/host/driving/run_settings.h"
#include "tools/host/report/tune_report.h"

namespace tapline::host {

// Throws host_error (output failed) when --write-ami names a file that
// could not be written: before the tune, not after it.
void check_tuned_ami_writable(const tune_settings& tune);

// With --write-ami: the tuned .ami, the report's .ami with each tuned leaf's
// default replaced (every other byte unchanged). Sets report.written_ami and
// notes a Modulation the file keeps that is not the one the taps were tuned
// for. Throws host_error when the .ami cannot be read or the file written.
void write_tuned_ami(tune_report& report, const tune_settings& tune);

}  // namespace tapline::host
