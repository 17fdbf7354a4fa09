#include "equalizer/equalize_block.h"

#include "equalizer/ordered_add.h"

namespace tapline {

namespace {

void feed_forward_stage(std::int64_t a, double* wave, std::int64_t n_samples, const double* f,
                        std::int32_t k_taps, const block_past& past) {
  for (std::int64_t n = n_samples - 1; n >= 0; --n) {
    double s = 0.0;
    for (std::int32_t k = 0; k < k_taps; ++k) {
      std::int64_t i = n - k * a;
      if (i >= 0) {
        s = add_to_sum(s, f[k] * wave[i]);  // wave[i < n] still holds the input
      } else if (-i <= past.samples_before) {
        s = add_to_sum(s, f[k] * past.input_history[past.input_span + 1 + i]);
      } else {
        break;  // every later tap reaches still further back, before the stream
      }
    }
    wave[n] = s;
  }
}

void feedback_stage(std::int64_t a, double* wave, std::int64_t n_samples, const double* b,
                    std::int32_t b_taps, const block_past& past) {
  for (std::int64_t m = 0; m < n_samples; ++m) {
    double s = 0.0;
    for (std::int32_t l = 1; l <= b_taps; ++l) {
      std::int64_t i = m - l * a;
      if (i >= 0) {
        // The final output (or, for a = 0, this sample's feed-forward value).
        s = add_to_sum(s, b[l - 1] * wave[i]);
      } else if (-i <= past.samples_before) {
        s = add_to_sum(s, b[l - 1] * past.output_history[past.output_span + i]);
      } else {
        break;
      }
    }
    wave[m] = add_to_sum(s, wave[m]);
  }
}

}  // namespace

int equalize_block(std::int32_t samples_per_bit, double* wave, std::int64_t wave_size,
                   const double* fwd_coeffs, std::int32_t fwd_count, const double* bwd_coeffs,
                   std::int32_t bwd_count, const block_past& past) {
  if (wave == nullptr) return 0;
  feed_forward_stage(samples_per_bit, wave, wave_size, fwd_coeffs, fwd_count, past);
  feedback_stage(samples_per_bit, wave, wave_size, bwd_coeffs, bwd_count, past);
  return 1;
}

}  // namespace tapline
