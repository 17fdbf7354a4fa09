#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace tapline::host {

// What fft_filter::apply works in: its FFT plans and segment buffers. A
// thread keeps one across calls, so that a long run builds the plans once
// and allocates nothing per call; one may serve filters of any size.
class fft_scratch {
 public:
  fft_scratch();
  fft_scratch(fft_scratch&&) noexcept;
  fft_scratch& operator=(fft_scratch&&) noexcept;
  ~fft_scratch();

 private:
  friend class fft_filter;
  struct parts;
  std::unique_ptr<parts> parts_;
};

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
  // Safe to call from several threads at once, each with its own scratch.
  void apply(const double* input, std::size_t count, double* out, fft_scratch& scratch) const;
  // About the bytes a scratch grows to for this filter.
  std::size_t scratch_bytes() const;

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
