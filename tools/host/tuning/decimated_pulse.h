#pragma once

#include <vector>

#include "tools/host/analysis/statistical_eye.h"

namespace tapline::host {

// The pulse at `phases` sampling phases per UI for the search's cheap eyes:
// every (samples_per_ui / phases)-th sample, aligned on the peak so that the
// peak stays one of them. Every sample when phases does not divide
// samples_per_ui.
path_pulse decimated_pulse(const std::vector<double>& pulse, int samples_per_ui, double sample_interval,
                           int phases);

}  // namespace tapline::host
