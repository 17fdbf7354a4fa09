#pragma once

#include "tools/host/driving/run_settings.h"
#include "tools/host/report/channel_report.h"

namespace tapline::host {

// tapline channel FILE: what an engineer checks first about a Touchstone
// channel (loss, delay, pulse cursors and its own statistical eye) at the
// run's bit time and samples per UI (its statistical report holds the
// channel's eye as `before`). Throws host_error on any failure.
channel_report describe_channel(const run_settings& options);

}  // namespace tapline::host
