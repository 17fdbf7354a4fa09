#pragma once

#include <string>
#include <vector>

#include "tools/host/driving/run_settings.h"
#include "tools/host/report/tune_report.h"

namespace tapline::host {

// With --write-ami: the tuned .ami, the report's .ami with each tuned leaf's
// default replaced (every other byte unchanged). Sets report.written_ami and
// notes a Modulation the file keeps that is not the one the taps were tuned
// for. Writes nothing when the eye stays shut (a note says so). Throws
// host_error when the .ami cannot be read or the file written.
// link_options, when given, follow the file's root as a comment line that
// --link reads back (driving/link_tune.h).
void write_tuned_ami(tune_report& report, const tune_settings& tune,
                     const std::vector<std::string>& link_options = {});

}  // namespace tapline::host
