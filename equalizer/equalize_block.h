#pragma once

#include <cstdint>

namespace tapline {

// The stream's samples before a block, as the block's taps see them.
// x[i] = input_history[input_span + 1 + i] and y[i] = output_history[output_span + i]
// for i < 0. Only the samples_before most recent ones exist: a tap that
// reaches further back, past the start of the stream, ends its sum there,
// exactly as on the stream's first block, where samples_before is 0.
struct block_past {
  const double* output_history = nullptr;
  const double* input_history = nullptr;
  std::int64_t output_span = 0;
  std::int64_t input_span = 0;
  std::int64_t samples_before = 0;
};

// Equalises one block in place with the symbol-spaced equaliser
//   H(z) = (f[0] + f[1] z^-1 + ... + f[K-1] z^-(K-1)) / (1 - b[0] z^-1 - ... - b[B-1] z^-B),
// z^-1 being one unit interval (samples_per_bit samples, >= 0).
// The feed-forward stage runs from the last sample to the first, the feedback
// stage from the first to the last; every sum starts from 0.0, adds the taps in
// ascending order with each product rounded first, and the feedback sum gets
// the sample's feed-forward value added last. The histories are only read.
// Returns 1, or 0 (nothing done) for a null wave.
int equalize_block(std::int32_t samples_per_bit, double* wave, std::int64_t wave_size,
                   const double* fwd_coeffs, std::int32_t fwd_count, const double* bwd_coeffs,
                   std::int32_t bwd_count, const block_past& past);

}  // namespace tapline
