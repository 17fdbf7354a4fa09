#include "tools/host/signals/fft_filter.h"

#include <algorithm>
#include <bit>
#include <unsupported/Eigen/FFT>

namespace tapline::host {

namespace {

constexpr std::size_t kShortestSegment = 4096;

Eigen::FFT<double> half_spectrum_fft() {
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  return fft;
}

}  // namespace

fft_filter::fft_filter(const std::vector<double>& impulse, double sample_interval)
    : taps_(std::max<std::size_t>(impulse.size(), 1)),
      segment_(std::max(kShortestSegment, std::bit_ceil(4 * taps_))) {
  std::vector<double> padded(segment_, 0.0);
  for (std::size_t k = 0; k < impulse.size(); ++k) padded[k] = impulse[k] * sample_interval;
  half_spectrum_fft().fwd(spectrum_, padded);
}

void fft_filter::apply(const double* input, std::size_t count, double* out) const {
  Eigen::FFT<double> fft = half_spectrum_fft();
  std::size_t step = outputs_per_segment();
  std::vector<double> segment(segment_), filtered(segment_);
  std::vector<std::complex<double>> spectrum;
  for (std::size_t done = 0; done < count; done += step) {
    std::size_t size = std::min(step, count - done);
    std::fill(std::copy(input + done, input + done + history() + size, segment.begin()), segment.end(), 0.0);
    fft.fwd(spectrum, segment);
    for (std::size_t k = 0; k < spectrum.size(); ++k) spectrum[k] *= spectrum_[k];
    fft.inv(filtered, spectrum, segment_);
    // The first history() outputs of a segment wrap around; the rest are exact.
    std::copy(filtered.begin() + static_cast<std::ptrdiff_t>(history()),
              filtered.begin() + static_cast<std::ptrdiff_t>(history() + size), out + done);
  }
}

void direct_filter(const std::vector<double>& impulse, double sample_interval, const double* input,
                   std::size_t count, double* out) {
  std::size_t history = impulse.empty() ? 0 : impulse.size() - 1;
  for (std::size_t n = 0; n < count; ++n) {
    double sum = 0.0;
    for (std::size_t k = 0; k < impulse.size(); ++k) sum += impulse[k] * input[history + n - k];
    out[n] = sum * sample_interval;
  }
}

}  // namespace tapline::host
