#include "tools/host/tuning/linear_path.h"

#include <algorithm>
#include <cstddef>

namespace tapline::host {

namespace {

// y[n] = sum_k f[k] x[n - kU], each sample's products added in the order of k.
std::vector<double> feed_forward(const std::vector<double>& x, std::size_t a,
                                 const std::vector<double>& fwd) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t k = 0; k < fwd.size() && k * a < x.size(); ++k) {
    const std::size_t delay = k * a;
    const double f = fwd[k];
    for (std::size_t n = delay; n < x.size(); ++n) y[n] += f * x[n - delay];
  }
  return y;
}

// y[m] = (sum_j b[j-1] y[m - jU]) + y[m], a UI at a time: the samples of
// one UI depend only on earlier UIs, so each UI's sums run side by side.
void feed_back(std::vector<double>& y, std::size_t a, const std::vector<double>& bwd) {
  std::vector<double> sums(a);
  for (std::size_t start = 0; start < y.size(); start += a) {
    const std::size_t count = std::min(a, y.size() - start);
    std::fill(sums.begin(), sums.end(), 0.0);
    for (std::size_t l = 1; l <= bwd.size() && l * a <= start; ++l) {
      const double b = bwd[l - 1];
      const double* earlier = y.data() + (start - l * a);
      for (std::size_t i = 0; i < count; ++i) sums[i] += b * earlier[i];
    }
    for (std::size_t i = 0; i < count; ++i) y[start + i] = sums[i] + y[start + i];
  }
}

}  // namespace

std::vector<double> linearly_equalized(std::vector<double> wave, int samples_per_ui,
                                       const equalizer_taps& taps) {
  const auto a = static_cast<std::size_t>(samples_per_ui);
  std::vector<double> y = feed_forward(wave, a, taps.fwd);
  feed_back(y, a, taps.bwd);
  return y;
}

}  // namespace tapline::host
