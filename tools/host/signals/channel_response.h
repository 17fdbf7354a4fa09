#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/signals/differential.h"

namespace tapline::host {

// The channel's impulse response at a run's sample interval dt, from its
// transfer function H at the file's frequencies:
// 1. FFT size N: the smallest power of two (at least 2) that is at least
//    (1/dt) / (the median of the file's frequency steps); the grid is
//    f_k = k / (N dt), k = 0..N/2.
// 2. On the grid, |H| and the unwrapped phase of H are interpolated
//    linearly between file frequencies. A file starting at 0 Hz gives the
//    DC magnitude and a DC phase of 0, or pi when the real part there is
//    negative. Below a first file frequency f_1 > 0, magnitude and phase
//    follow the lines through the first two file points down to DC (the
//    magnitude clamped to [0, 1]), and the whole phase moves by the
//    multiple of 2 pi that brings its DC value nearest 0; the DC bin keeps
//    its real part. Above the last file frequency H is 0.
// 3. A raised-cosine taper, 1 up to its start and 0 from f_top on, where
//    f_top = min(last file frequency, 1 / (2 dt)), multiplies H. It starts
//    at 0.75 f_top, or at the Nyquist frequency when that lies between
//    0.75 f_top and f_top: the band up to Nyquist keeps the file's values.
// 4. The inverse real FFT of size N of that half spectrum is the discrete
//    impulse response; divided by dt it is in 1/s, as AMI_Init takes it
//    (the received signal is y[n] = dt sum_k h[k] x[n-k]).
// 5. The delay is the time of the largest-magnitude sample from t = 0 of the
//    inverse FFT, when it lies in the span's first half; the second half is
//    negative time wrapped round, and a peak there has no delay to report.
//    Leading and trailing samples below 1e-4 of that magnitude are dropped;
//    the leading ones are pure latency. A response still above that level
//    at the end of the FFT span has not decayed: the file's frequency step
//    is too coarse for the channel.
struct channel_response {
  std::vector<double> impulse;    // the kept part, 1/s, one dt apart
  double dt = 0.0;                // seconds
  double nyquist_hz = 0.0;        // of the run's unit interval
  std::optional<double> delay_s;  // peak time from t = 0 of the inverse FFT; none for a wrapped peak
  std::size_t first_kept = 0;     // where impulse starts in the inverse FFT, in samples
  std::size_t fft_size = 0;
  bool decayed = true;
  double wrapped_share = 0.0;  // of the inverse FFT's energy, in its second half
  bool of_coupling = false;    // trimmed at the victim's level (see coupling_response)
  channel_transfer transfer;   // H at the file's frequencies
};

// Step 1. Throws host_error (bad input) for fewer than two file frequencies
// or an FFT beyond 2^24 points.
std::size_t channel_fft_size(const channel_transfer& channel, double dt);

// Steps 2 and 3: the N/2 + 1 values of the tapered H on the grid, for a
// link whose Nyquist frequency is nyquist_hz.
std::vector<std::complex<double>> channel_spectrum(const channel_transfer& channel, double dt,
                                                   double nyquist_hz, std::size_t fft_size);

// Steps 1 to 5. Throws host_error (bad input) as channel_fft_size does, and
// for a channel that passes nothing.
channel_response impulse_response(const channel_transfer& channel, double dt, double nyquist_hz);

// A crosstalk path into the victim's receiver (an aggressor's transmitter
// to our receiver), turned into its impulse response as the victim's is,
// at the victim's dt and Nyquist frequency, except that:
// - the FFT size is the larger of the victim's and the one the coupling's
//   own frequency step asks for, so both share t = 0 of the inverse FFT;
// - leading and trailing samples are dropped below 1e-4 of the VICTIM's
//   peak magnitude: a crosstalk path never decays below its own small peak,
//   and what is small beside the victim's signal does not matter;
// - a coupling below that level everywhere keeps one zero sample at the
//   victim's first_kept.
// Throws host_error (bad input) as channel_fft_size does.
channel_response coupling_response(const channel_transfer& coupling, double dt,
                                   const channel_response& victim);

// The warning to show for a response that has not decayed; empty otherwise.
std::string decay_warning(const channel_response& response);

// True when more than 1e-3 of the inverse FFT's energy lies in its second
// half, negative time wrapped round.
bool wraps_from_negative_time(const channel_response& response);

// The warning for a response that wraps from negative time; empty otherwise.
std::string causality_warning(const channel_response& response);

// The warning for a file that stops below the Nyquist frequency, or ends
// less than 10 % of Nyquist above it (the taper's room); empty otherwise.
std::string band_warning(const channel_response& response);

// The band, causality and decay warnings that apply, in that order.
std::vector<std::string> response_warnings(const channel_response& response);

// The response to one unit interval (samples_per_ui samples) at 1 V:
// p[m] = dt sum_{k=0}^{samples_per_ui-1} h[m-k], impulse.size() +
// samples_per_ui - 1 samples.
struct pulse_response {
  std::vector<double> samples;  // volts
  std::size_t peak = 0;         // index of the largest magnitude
  int samples_per_ui = 1;
};

pulse_response pulse_from_impulse(const std::vector<double>& impulse, double dt, int samples_per_ui);

// The samples at the peak plus k whole unit intervals, k = first..last;
// 0 where that falls outside the response.
std::vector<double> pulse_cursors(const pulse_response& pulse, int first, int last);

}  // namespace tapline::host
