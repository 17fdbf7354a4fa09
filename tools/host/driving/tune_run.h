#pragma once

#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/report/tune_report.h"

namespace tapline::host {

// The noise of tune when --noise-rms is not given: volts rms on each sample
// at the model's input.
inline constexpr double kTuneNoiseRms = 2e-3;

// Finds the float Model_Specific values that open the channel's statistical
// eye widest (tools/README.md, "Tuning the taps"), runs the link with them
// (showing its progress) and writes the tuned .ami when asked. A result whose eye stays shut is
// still returned, with eye_open false. Throws host_error on bad input.
tune_report run_tune(const run_settings& options, const tune_settings& tune,
                     const progress_callback& progress);

}  // namespace tapline::host
