#pragma once

#include <vector>

namespace tapline::host {

// The largest magnitude of the roots of 1 - sum_j b[j-1] z^-j, the poles of
// a recursive filter y[n] = x[n] + sum_j b[j-1] y[n-j]: the eigenvalues of its
// companion matrix. Below 1 the filter is stable; 0 for no taps.
double feedback_root_radius(const std::vector<double>& feedback_taps);

// Every feedback pole of a tap set tune reports lies inside this radius.
inline constexpr double kFeedbackPoleMargin = 0.98;

}  // namespace tapline::host
