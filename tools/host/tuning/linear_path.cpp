#include "tools/host/tuning/linear_path.h"

#include <cstddef>

namespace tapline::host {

std::vector<double> linearly_equalized(std::vector<double> wave, int samples_per_ui,
                                       const equalizer_taps& taps) {
  const auto a = static_cast<std::ptrdiff_t>(samples_per_ui);
  const auto size = static_cast<std::ptrdiff_t>(wave.size());
  // From the end, so that each earlier sample still holds the input.
  for (std::ptrdiff_t n = size - 1; n >= 0; --n) {
    double s = 0.0;
    for (std::size_t k = 0; k < taps.fwd.size() && n - static_cast<std::ptrdiff_t>(k) * a >= 0; ++k)
      s += taps.fwd[k] * wave[n - static_cast<std::ptrdiff_t>(k) * a];
    wave[n] = s;
  }
  for (std::ptrdiff_t m = 0; m < size; ++m) {
    double s = 0.0;
    for (std::size_t l = 1; l <= taps.bwd.size() && m - static_cast<std::ptrdiff_t>(l) * a >= 0; ++l)
      s += taps.bwd[l - 1] * wave[m - static_cast<std::ptrdiff_t>(l) * a];
    wave[m] = s + wave[m];
  }
  return wave;
}

}  // namespace tapline::host
