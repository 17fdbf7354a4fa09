#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace tapline::host {

// The channel on a sampled waveform, y[n] = dt * sum over k of h[k] *
// x[n - k], by FFT overlap-save: segments of a power-of-two length at least
// four times the impulse, so each output sample costs a few FFT butterflies
// whatever the impulse's length.
class fft_filter {
 public:
  fft_filter(const std::vector<double>& impulse, double sample_interval);

  // Input samples needed before the first output sample.
  std::size_t history() const { return taps_ - 1; }
  std::size_t segment_size() const { return segment_; }
  // Outputs one segment gives: fewer in a call still cost a whole segment.
  std::size_t outputs_per_segment() const { return segment_ - history(); }

  // out[0 .. count) from input[0 .. history() + count): history() samples
  // before the first output, then the samples at the outputs' own times.
  // Safe to call from several threads at once.
  void apply(const double* input, std::size_t count, double* out) const;

 private:
  std::size_t taps_;
  std::size_t segment_;
  std::vector<std::complex<double>> spectrum_;  // of dt * h, zero-padded to one segment
};

// The same sum computed term by term: the reference the fast paths are held
// to, and the fastest for a handful of taps.
void direct_filter(const std::vector<double>& impulse, double sample_interval, const double* input,
                   std::size_t count, double* out);

}  // namespace tapline::host
