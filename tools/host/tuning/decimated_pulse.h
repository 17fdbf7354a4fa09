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

// An aggressor's pulse for the eye of decimated_pulse(victim, ..., phases):
// its samples at exactly the victim's kept instants, its shift (in samples,
// as the statistical eye takes it) in whole decimation steps and the rest
// taken up by where its samples start. As given when nothing is decimated.
aggressor_pulse decimated_aggressor(const std::vector<double>& victim, const std::vector<double>& aggressor,
                                    int shift, int samples_per_ui, int phases);

}  // namespace tapline::host
