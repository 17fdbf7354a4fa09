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

struct fft_scratch::parts {
  Eigen::FFT<double> fft = half_spectrum_fft();
  std::vector<double> segment;  // the input segment, then its filtered samples
  std::vector<std::complex<double>> spectrum;
};

fft_scratch::fft_scratch() : parts_(std::make_unique<parts>()) {}
fft_scratch::fft_scratch(fft_scratch&&) noexcept = default;
fft_scratch& fft_scratch::operator=(fft_scratch&&) noexcept = default;
fft_scratch::~fft_scratch() = default;

fft_filter::fft_filter(const std::vector<double>& impulse, double sample_interval)
    : taps_(std::max<std::size_t>(impulse.size(), 1)),
      segment_(std::max(kShortestSegment, std::bit_ceil(4 * taps_))) {
  std::vector<double> padded(segment_, 0.0);
  for (std::size_t k = 0; k < impulse.size(); ++k) padded[k] = impulse[k] * sample_interval;
  half_spectrum_fft().fwd(spectrum_, padded);
}

void fft_filter::apply(const double* input, std::size_t count, double* out, fft_scratch& scratch) const {
  fft_scratch::parts& parts = *scratch.parts_;
  std::size_t step = outputs_per_segment();
  std::vector<double>& segment = parts.segment;
  segment.resize(segment_);
  for (std::size_t done = 0; done < count; done += step) {
    std::size_t size = std::min(step, count - done);
    std::fill(std::copy(input + done, input + done + history() + size, segment.begin()), segment.end(), 0.0);
    parts.fft.fwd(parts.spectrum, segment);
    for (std::size_t k = 0; k < parts.spectrum.size(); ++k) parts.spectrum[k] *= spectrum_[k];
    parts.fft.inv(segment, parts.spectrum, segment_);
    // The first history() outputs of a segment wrap around; the rest are exact.
    std::copy(segment.begin() + static_cast<std::ptrdiff_t>(history()),
              segment.begin() + static_cast<std::ptrdiff_t>(history() + size), out + done);
  }
}

// The segment and its half spectrum; the FFT's own: the twiddles of its
// forward and inverse plans of half the segment (the real transform runs
// as a complex one of half the size), the real transform's twiddles and a
// spectrum of half the segment.
std::size_t fft_filter::scratch_bytes() const {
  std::size_t half = segment_ / 2;
  return segment_ * sizeof(double) + (half + 1 + 2 * half + half / 2 + half) * sizeof(std::complex<double>);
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
