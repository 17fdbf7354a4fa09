#include "equalizer/stream_history.h"

#include <algorithm>
#include <cstring>

#include "equalizer/block_kernel.h"
#include "equalizer/equalize_block.h"
#include "interface/allocation.h"
#include "interface/model_state.h"

namespace tapline {

namespace {

// The standard reach: 3 feed-forward taps (2 UI back) and 5 feedback taps (5 UI).
constexpr std::int64_t kMinInputUnitIntervals = 2;
constexpr std::int64_t kMinOutputUnitIntervals = 5;

std::int64_t input_span_of(const model_state& state) {
  std::int64_t reach = std::max<std::int64_t>(kMinInputUnitIntervals, state.fwd_count - 1);
  return reach * state.samples_per_bit;
}

std::int64_t output_span_of(const model_state& state) {
  std::int64_t reach = std::max<std::int64_t>(kMinOutputUnitIntervals, state.bwd_count);
  return reach * state.samples_per_bit;
}

// Appends the count newest samples to a history of span samples, oldest
// first, dropping the oldest ones that no longer fit. Only the last `held`
// slots hold stream samples, and only those move: a history far longer than
// the stream so far (a huge tap spacing) is never touched beyond them, so
// its untouched pages cost the host neither memory nor time.
void shift_in(double* history, std::int64_t span, std::int64_t held, const double* newest,
              std::int64_t count) {
  std::int64_t kept = std::min(count, span);
  std::int64_t moved = std::min(held, span - kept);
  std::memmove(history + span - kept - moved, history + span - moved,
               static_cast<std::size_t>(moved) * sizeof(double));
  std::memcpy(history + span - kept, newest + count - kept, static_cast<std::size_t>(kept) * sizeof(double));
}

// The feed-forward stage overwrites the input, so the part of it that the
// next block's taps will need is kept aside first.
std::int64_t keep_input_tail(model_state& state, const double* wave, std::int64_t wave_size) {
  std::int64_t kept = std::min(wave_size, state.input_span);
  std::memcpy(state.input_tail, wave + wave_size - kept, static_cast<std::size_t>(kept) * sizeof(double));
  return kept;
}

block_taps taps_of(const model_state& state) {
  return {state.samples_per_bit, state.fwd_coeffs, state.fwd_count, state.bwd_coeffs, state.bwd_count};
}

void save_history(model_state& state, const double* wave, std::int64_t wave_size,
                  std::int64_t input_tail_size) {
  shift_in(state.input_history + 1, state.input_span, state.stream_samples, state.input_tail,
           input_tail_size);
  shift_in(state.output_history, state.output_span, state.stream_samples, wave, wave_size);
  std::int64_t longest = std::max(state.input_span, state.output_span);
  state.stream_samples += std::min(wave_size, longest - state.stream_samples);
}

}  // namespace

bool allocate_histories(model_state& state) {
  state.input_span = input_span_of(state);
  state.output_span = output_span_of(state);
  state.output_history = allocate_array<double>(static_cast<std::size_t>(state.output_span) + 1);
  state.input_history = allocate_array<double>(static_cast<std::size_t>(state.input_span) + 1);
  state.input_tail = allocate_array<double>(static_cast<std::size_t>(state.input_span));
  state.kernel_scratch =
      allocate_array<double>(static_cast<std::size_t>(block_kernel_scratch_size(taps_of(state))));
  state.block_kernel = fastest_block_kernel(state.samples_per_bit);
  if (state.output_history == nullptr || state.input_history == nullptr || state.input_tail == nullptr ||
      state.kernel_scratch == nullptr) {
    release_histories(state);
    return false;
  }
  return true;
}

void release_histories(model_state& state) {
  release(state.output_history);
  release(state.input_history);
  release(state.input_tail);
  release(state.kernel_scratch);
  state.output_history = nullptr;
  state.input_history = nullptr;
  state.input_tail = nullptr;
  state.kernel_scratch = nullptr;
}

void equalize_next_block(model_state& state, double* wave, std::int64_t wave_size) {
  std::int64_t input_tail_size = keep_input_tail(state, wave, wave_size);
  block_past past;
  past.output_history = state.output_history;
  past.input_history = state.input_history;
  past.output_span = state.output_span;
  past.input_span = state.input_span;
  past.samples_before = state.history_ready ? state.stream_samples : 0;
  state.block_kernel(taps_of(state), wave, wave_size, past, state.kernel_scratch);
  save_history(state, wave, wave_size, input_tail_size);
}

}  // namespace tapline
