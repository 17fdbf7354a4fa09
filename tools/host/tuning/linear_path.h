#pragma once

#include <vector>

#include "tools/host/tuning/cursor_equalizer.h"

namespace tapline::host {

// A waveform of samples_per_ui samples per UI through the symbol-spaced
// equaliser of these taps, computed as the model's literal path computes it
// from a fresh start: the feed-forward sum y[n] = sum_k f[k] x[n - kU], then
// y[n] = (sum_j b[j-1] y[n - jU]) + y[n], the same products added in the
// same order, so the same samples without a model call. The taps act on the
// pulse linearly: a search may judge many tap sets this way.
std::vector<double> linearly_equalized(std::vector<double> wave, int samples_per_ui,
                                       const equalizer_taps& taps);

}  // namespace tapline::host
