#pragma once

// The vector equaliser: one pass from the first sample up, both stages per
// sample, several consecutive samples at once. Each lane runs the literal
// per-sample sums (0.0 first, taps in ascending order, each product rounded,
// feedback sum plus feed-forward value last), so lanes only change which
// samples are computed side by side, never a result. Only ever inlined into
// a kernel entry point, which decides the instruction set it compiles to.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "equalizer/block_kernel.h"
#include "equalizer/equalize_block.h"

namespace tapline::staged {

// Samples staged per step; the working area stays in the first-level cache.
inline constexpr std::int64_t kChunkSamples = 1024;

// How far before a sample the feed-forward and the feedback taps reach.
inline std::int64_t input_reach(const block_taps& taps) {
  return taps.fwd_count > 0 ? std::int64_t{taps.fwd_count - 1} * taps.samples_per_bit : 0;
}
inline std::int64_t output_reach(const block_taps& taps) {
  return std::int64_t{taps.bwd_count} * taps.samples_per_bit;
}

inline std::int64_t scratch_size(const block_taps& taps) {
  return input_reach(taps) + output_reach(taps) + 2 * kChunkSamples;
}

// The stream around the current chunk, contiguous: inputs[input_reach + j]
// is x[c + j] and outputs[output_reach + j] is y[c + j] for the chunk starting
// at sample c, j from -reach on. Slots before the stream's start hold stale
// values that the early stop never reads.
struct staged_stream {
  double* inputs;
  double* outputs;
  std::int64_t input_reach;
  std::int64_t output_reach;
};

inline staged_stream stage_past(const block_taps& taps, const block_past& past, double* scratch) {
  staged_stream st{scratch, scratch + input_reach(taps) + kChunkSamples, input_reach(taps), output_reach(taps)};
  std::int64_t inputs = std::min(st.input_reach, past.samples_before);
  std::int64_t outputs = std::min(st.output_reach, past.samples_before);
  std::memcpy(st.inputs + st.input_reach - inputs, past.input_history + past.input_span + 1 - inputs,
              static_cast<std::size_t>(inputs) * sizeof(double));
  std::memcpy(st.outputs + st.output_reach - outputs, past.output_history + past.output_span - outputs,
              static_cast<std::size_t>(outputs) * sizeof(double));
  return st;
}

// Moves the staged window on by a chunk of count samples.
inline void advance(staged_stream& st, std::int64_t count) {
  std::memmove(st.inputs, st.inputs + count, static_cast<std::size_t>(st.input_reach) * sizeof(double));
  std::memmove(st.outputs, st.outputs + count, static_cast<std::size_t>(st.output_reach) * sizeof(double));
}

// One sample m (chunk offset j) with the literal early stop: a tap that
// reaches before the stream's start ends its sum.
template <typename Lanes>
[[gnu::always_inline]] inline double staged_sample(const block_taps& taps, const staged_stream& st,
                                                   std::int64_t samples_before, std::int64_t m,
                                                   std::int64_t j) {
  const std::int64_t a = taps.samples_per_bit;
  const double* x = st.inputs + st.input_reach + j;
  double v = 0.0;
  for (std::int32_t k = 0; k < taps.fwd_count; ++k) {
    if (m - k * a < -samples_before) break;
    Lanes::add(v, taps.fwd_coeffs[k] * x[-k * a]);
  }
  const double* y = st.outputs + st.output_reach + j;
  double s = 0.0;
  for (std::int32_t l = 1; l <= taps.bwd_count; ++l) {
    if (m - l * a < -samples_before) break;
    Lanes::add(s, taps.bwd_coeffs[l - 1] * y[-l * a]);
  }
  Lanes::add(s, v);
  return s;
}

// Lanes describes one instruction set: `vector`, a vector of doubles, and
// `add(sum, term)` for a double and for a vector, which adds term to the
// running sum with the sum as first operand (see add_to_sum). Vectors are
// passed by reference only: by value they would tie the calling convention
// to the instruction set.
template <typename Lanes>
inline constexpr int kLanes = sizeof(typename Lanes::vector) / sizeof(double);

// Adds coeff times the U vectors from `from` on to the U sums.
template <typename Lanes, int U>
[[gnu::always_inline]] inline void add_products(typename Lanes::vector (&sums)[U], double coeff,
                                                const double* from) {
#pragma GCC unroll 8
  for (int u = 0; u < U; ++u) {
    typename Lanes::vector samples;
    __builtin_memcpy(&samples, from + u * kLanes<Lanes>, sizeof samples);
    typename Lanes::vector products = coeff * samples;
    Lanes::add(sums[u], products);
  }
}

// U vectors of consecutive samples from chunk offset j on, every tap inside
// the stream. U * lanes <= samples_per_bit, so no sample of the group feeds
// back into another one.
template <typename Lanes, int U>
[[gnu::always_inline]] inline void staged_group(const block_taps& taps, const staged_stream& st,
                                                double* out, std::int64_t j) {
  const std::int64_t a = taps.samples_per_bit;
  typename Lanes::vector v[U] = {};
  const double* x = st.inputs + st.input_reach + j;
  for (std::int32_t k = 0; k < taps.fwd_count; ++k) add_products<Lanes>(v, taps.fwd_coeffs[k], x - k * a);
  typename Lanes::vector s[U] = {};
  double* y = st.outputs + st.output_reach + j;
  for (std::int32_t l = 1; l <= taps.bwd_count; ++l) add_products<Lanes>(s, taps.bwd_coeffs[l - 1], y - l * a);
#pragma GCC unroll 8
  for (int u = 0; u < U; ++u) Lanes::add(s[u], v[u]);
  __builtin_memcpy(y, s, sizeof s);
  __builtin_memcpy(out + j, s, sizeof s);
}

template <typename Lanes, int U>
[[gnu::always_inline]] inline std::int64_t staged_groups(const block_taps& taps, const staged_stream& st,
                                                         double* out, std::int64_t j, std::int64_t end) {
  constexpr int width = U * kLanes<Lanes>;
  for (; j + width <= end; j += width) staged_group<Lanes, U>(taps, st, out, j);
  return j;
}

// As many samples from offset j on as fit whole vectors, in the widest
// groups the tap spacing allows; returns the first offset left over.
template <typename Lanes>
[[gnu::always_inline]] inline std::int64_t staged_vectors(const block_taps& taps, const staged_stream& st,
                                                          double* out, std::int64_t j, std::int64_t end) {
  constexpr int W = kLanes<Lanes>;
  if (taps.samples_per_bit >= 4 * W) {
    j = staged_groups<Lanes, 4>(taps, st, out, j, end);
  } else if (taps.samples_per_bit >= 2 * W) {
    j = staged_groups<Lanes, 2>(taps, st, out, j, end);
  }
  return staged_groups<Lanes, 1>(taps, st, out, j, end);
}

[[gnu::always_inline]] inline void put_sample(const staged_stream& st, double* out, std::int64_t j,
                                              double value) {
  st.outputs[st.output_reach + j] = value;
  out[j] = value;
}

// equalize_block with vector lanes. A tap spacing narrower than a vector
// would make lanes feed back into each other: the literal path runs those.
template <typename Lanes>
[[gnu::always_inline]] inline int equalize_block_lanes(const block_taps& taps, double* wave,
                                                       std::int64_t wave_size, const block_past& past,
                                                       double* scratch) {
  if (wave == nullptr) return 0;
  if (taps.samples_per_bit < kLanes<Lanes>) {
    return equalize_block(taps.samples_per_bit, wave, wave_size, taps.fwd_coeffs, taps.fwd_count,
                          taps.bwd_coeffs, taps.bwd_count, past);
  }
  staged_stream st = stage_past(taps, past, scratch);
  // Before this sample some tap reaches past the stream's start.
  const std::int64_t all_taps_from = std::max(st.input_reach, st.output_reach) - past.samples_before;
  for (std::int64_t c = 0; c < wave_size; c += kChunkSamples) {
    const std::int64_t count = std::min(kChunkSamples, wave_size - c);
    double* out = wave + c;
    std::memcpy(st.inputs + st.input_reach, out, static_cast<std::size_t>(count) * sizeof(double));
    std::int64_t j = 0;
    for (; j < count && c + j < all_taps_from; ++j) {
      put_sample(st, out, j, staged_sample<Lanes>(taps, st, past.samples_before, c + j, j));
    }
    j = staged_vectors<Lanes>(taps, st, out, j, count);
    for (; j < count; ++j) put_sample(st, out, j, staged_sample<Lanes>(taps, st, past.samples_before, c + j, j));
    advance(st, count);
  }
  return 1;
}

}  // namespace tapline::staged
