#pragma once

#include "tools/host/analysis/statistical_eye.h"

namespace tapline::host {

// What the statistical eye's memory comes to, in bytes, estimated before a
// byte of it is taken: from the same voltage bin, noise kernel, jitter
// weights and cursors its set-up gives, the bins of every offset's
// distributions (the UI's phases and as far as the jitter reaches, each with
// a tail from either end), the buffers each thread builds one offset in, and
// the figures of every phase. The program and the pulses are not counted.
// Throws host_error (bad input) as compute_statistical_eye does.

// The peak of compute_statistical_eye(pulse, settings).
double statistical_eye_bytes(const path_pulse& pulse, const statistical_eye_settings& settings);

// The peak of worst_aggressor_shifts(pulse, settings): the eye without the
// aggressors, then each aggressor's shifts in groups; 0 without aggressors.
double worst_aggressor_bytes(const path_pulse& pulse, const statistical_eye_settings& settings);

}  // namespace tapline::host
