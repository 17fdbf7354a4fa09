#pragma once

// The vector equaliser: one pass from the first sample up, both stages per
// sample, several consecutive samples at once. Each lane runs the literal
// per-sample sums (0.0 first, taps in ascending order, each product rounded,
// feedback sum plus feed-forward value last), so lanes only change which
// samples are computed side by side, never a result. Everything here is only
// ever inlined into a kernel entry point, which sets the instruction set.
//
// The pass overwrites inputs that later samples' feed-forward taps still
// read, so each input is staged as it is read, behind the inputs before it.
// The feedback taps read the outputs straight from the wave, except near the
// block's start, where they reach into the output history: there the outputs
// are staged too, behind the history.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "equalizer/block_kernel.h"
#include "equalizer/equalize_block.h"

namespace tapline::staged {

// Samples per chunk: the staged inputs stay in the first-level cache.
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

// Contiguous stream samples around the current chunk: at(j) is the sample
// j places after the chunk's first one, j >= -reach. Slots before the
// stream's start hold stale values that the early stop never reads.
struct window {
  double* samples;
  std::int64_t reach;
  double* at(std::int64_t j) const { return samples + reach + j; }
};

// The two copies below are kept out of line: inlined into a kernel, they
// would be expanded into string instructions, far slower than the C
// library's copies.

// Fills the window's reach with the samples before the block that exist.
[[gnu::noinline]] inline void stage_history(const window& w, const double* history_end,
                                            std::int64_t samples_before) {
  std::int64_t count = std::min(w.reach, samples_before);
  std::memcpy(w.at(-count), history_end - count, static_cast<std::size_t>(count) * sizeof(double));
}

// Moves the window on by a chunk of count samples. Only the filled slots, the
// samples the stream has had so far, move: a huge tap spacing's window is
// never touched beyond them.
[[gnu::noinline]] inline void advance(const window& w, std::int64_t count, std::int64_t filled) {
  std::int64_t kept = std::min(w.reach, filled);
  std::memmove(w.at(-kept), w.at(count - kept), static_cast<std::size_t>(kept) * sizeof(double));
}

// Where one chunk's taps read and its outputs go: inputs[j] is x[c + j] and
// outputs[j] is y[c + j] for the chunk starting at sample c, j >= -reach.
// Outputs are either staged (Staged below), and then also stored to the
// wave, or the wave itself.
struct chunk_view {
  double* inputs;
  double* outputs;
  double* wave;
};

// Lanes describes one instruction set: `vector`, a vector of doubles, and
// `add(sum, term)` for a double and for a vector, which adds term to the
// running sum with the sum as first operand (see add_to_sum). Vectors are
// passed by reference only: by value they would tie the calling convention
// to the instruction set.
template <typename Lanes>
inline constexpr int kLanes = sizeof(typename Lanes::vector) / sizeof(double);

// Sample m at chunk offset j with the literal early stop: a tap that reaches
// before the stream's start ends its sum.
template <typename Lanes, bool Staged>
[[gnu::always_inline]] inline void equalize_sample(const block_taps& taps, const chunk_view& view,
                                                   std::int64_t samples_before, std::int64_t m,
                                                   std::int64_t j) {
  const std::int64_t a = taps.samples_per_bit;
  view.inputs[j] = view.wave[j];
  double v = 0.0;
  for (std::int32_t k = 0; k < taps.fwd_count; ++k) {
    if (m - k * a < -samples_before) break;
    Lanes::add(v, taps.fwd_coeffs[k] * view.inputs[j - k * a]);
  }
  double s = 0.0;
  for (std::int32_t l = 1; l <= taps.bwd_count; ++l) {
    if (m - l * a < -samples_before) break;
    Lanes::add(s, taps.bwd_coeffs[l - 1] * view.outputs[j - l * a]);
  }
  Lanes::add(s, v);
  view.outputs[j] = s;
  if constexpr (Staged) view.wave[j] = s;
}

// Calls step(u) for u = 0 .. U-1 with u a constant, so that arrays of
// vectors indexed by u live in registers.
template <int U, typename Step>
[[gnu::always_inline]] inline void unrolled(const Step& step) {
  [&]<int... u>(std::integer_sequence<int, u...>) __attribute__((always_inline)) {
    (step(std::integral_constant<int, u>{}), ...);
  }
  (std::make_integer_sequence<int, U>{});
}

template <typename Lanes>
[[gnu::always_inline]] inline void load(typename Lanes::vector& v, const double* from) {
  __builtin_memcpy(&v, from, sizeof v);
}

template <typename Lanes>
[[gnu::always_inline]] inline void store(double* to, const typename Lanes::vector& v) {
  __builtin_memcpy(to, &v, sizeof v);
}

// Adds coeff times the U vectors from `from` on to the U sums.
template <typename Lanes, int U>
[[gnu::always_inline]] inline void add_products(typename Lanes::vector (&sums)[U], double coeff,
                                                const double* from) {
  unrolled<U>([&](auto u) __attribute__((always_inline)) {
    typename Lanes::vector samples;
    load<Lanes>(samples, from + u * kLanes<Lanes>);
    typename Lanes::vector products = coeff * samples;
    Lanes::add(sums[u], products);
  });
}

// U vectors of consecutive samples from chunk offset j on, every tap inside
// the stream. U * lanes <= samples_per_bit, so no sample of the group feeds
// back into another one.
template <typename Lanes, bool Staged, int U>
[[gnu::always_inline]] inline void equalize_group(const block_taps& taps, const chunk_view& view,
                                                  std::int64_t j) {
  constexpr int W = kLanes<Lanes>;
  const std::int64_t a = taps.samples_per_bit;
  typename Lanes::vector v[U];
  typename Lanes::vector s[U];
  unrolled<U>([&](auto u) __attribute__((always_inline)) {
    typename Lanes::vector input;
    load<Lanes>(input, view.wave + j + u * W);
    store<Lanes>(view.inputs + j + u * W, input);
    v[u] = s[u] = typename Lanes::vector{};
  });
  for (std::int32_t k = 0; k < taps.fwd_count; ++k) {
    add_products<Lanes>(v, taps.fwd_coeffs[k], view.inputs + j - k * a);
  }
  for (std::int32_t l = 1; l <= taps.bwd_count; ++l) {
    add_products<Lanes>(s, taps.bwd_coeffs[l - 1], view.outputs + j - l * a);
  }
  unrolled<U>([&](auto u) __attribute__((always_inline)) {
    Lanes::add(s[u], v[u]);
    store<Lanes>(view.outputs + j + u * W, s[u]);
    if constexpr (Staged) store<Lanes>(view.wave + j + u * W, s[u]);
  });
}

template <typename Lanes, bool Staged, int U>
[[gnu::always_inline]] inline std::int64_t equalize_groups(const block_taps& taps, const chunk_view& view,
                                                           std::int64_t j, std::int64_t end) {
  constexpr int width = U * kLanes<Lanes>;
  for (; j + width <= end; j += width) equalize_group<Lanes, Staged, U>(taps, view, j);
  return j;
}

// The chunk of count samples starting at sample c: one sample at a time
// before sample all_taps_from (a tap reaches before the stream's start) and
// in the last few, elsewhere in the widest groups the tap spacing allows.
template <typename Lanes, bool Staged>
[[gnu::always_inline]] inline void equalize_chunk(const block_taps& taps, const chunk_view& view,
                                                  std::int64_t samples_before, std::int64_t c,
                                                  std::int64_t count, std::int64_t all_taps_from) {
  constexpr int W = kLanes<Lanes>;
  std::int64_t j = 0;
  for (; j < count && c + j < all_taps_from; ++j) {
    equalize_sample<Lanes, Staged>(taps, view, samples_before, c + j, j);
  }
  if (taps.samples_per_bit >= 8 * W) {
    j = equalize_groups<Lanes, Staged, 8>(taps, view, j, count);
  } else if (taps.samples_per_bit >= 4 * W) {
    j = equalize_groups<Lanes, Staged, 4>(taps, view, j, count);
  } else if (taps.samples_per_bit >= 2 * W) {
    j = equalize_groups<Lanes, Staged, 2>(taps, view, j, count);
  }
  j = equalize_groups<Lanes, Staged, 1>(taps, view, j, count);
  for (; j < count; ++j) equalize_sample<Lanes, Staged>(taps, view, samples_before, c + j, j);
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
  window inputs{scratch, input_reach(taps)};
  window outputs{inputs.at(kChunkSamples), output_reach(taps)};
  stage_history(inputs, past.input_history + past.input_span + 1, past.samples_before);
  stage_history(outputs, past.output_history + past.output_span, past.samples_before);
  const std::int64_t all_taps_from = std::max(inputs.reach, outputs.reach) - past.samples_before;
  // Up to here the feedback taps reach before the block.
  const std::int64_t staged_end = std::min(wave_size, outputs.reach);
  std::int64_t count = 0;
  for (std::int64_t c = 0; c < wave_size; c += count) {
    const bool staged = c < staged_end;
    count = std::min(kChunkSamples, (staged ? staged_end : wave_size) - c);
    if (staged) {
      equalize_chunk<Lanes, true>(taps, {inputs.at(0), outputs.at(0), wave + c}, past.samples_before, c,
                                  count, all_taps_from);
      advance(outputs, count, past.samples_before + c + count);
    } else {
      equalize_chunk<Lanes, false>(taps, {inputs.at(0), wave + c, wave + c}, past.samples_before, c, count,
                                   all_taps_from);
    }
    advance(inputs, count, past.samples_before + c + count);
  }
  return 1;
}

}  // namespace tapline::staged
