#pragma once

#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/report/tune_report.h"

namespace tapline::host {

class channel_cache;

// Finds the float Model_Specific values that open the channel's statistical
// eye widest (tools/README.md, "Tuning the taps") and runs the link with them
// (showing its progress). A result whose eye stays shut is still returned,
// with eye_open false. The lanes come from the cache when one is given (see
// load_lanes). Throws host_error on bad input.
tune_report run_tune(const run_settings& options, const tune_settings& tune,
                     const progress_callback& progress, channel_cache* cache = nullptr);

}  // namespace tapline::host
