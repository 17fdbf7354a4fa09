#include "equalizer/stream_history.h"

#include <algorithm>
#include <cstring>

#include "equalizer/block_kernel.h"
#include "equalizer/equalize_block.h"
#include "memory/allocation.h"

namespace tapline {

namespace {

// The standard reach: 3 feed-forward taps (2 UI back) and 5 feedback taps (5 UI).
constexpr std::int64_t kMinInputUnitIntervals = 2;
constexpr std::int64_t kMinOutputUnitIntervals = 5;

std::int64_t input_span_of(const block_taps& taps) {
  std::int64_t reach = std::max<std::int64_t>(kMinInputUnitIntervals, taps.fwd_count - 1);
  return reach * taps.samples_per_bit;
}

std::int64_t output_span_of(const block_taps& taps) {
  std::int64_t reach = std::max<std::int64_t>(kMinOutputUnitIntervals, taps.bwd_count);
  return reach * taps.samples_per_bit;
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
std::int64_t keep_input_tail(stream_history& stream, const double* wave, std::int64_t wave_size) {
  std::int64_t kept = std::min(wave_size, stream.input_span);
  std::memcpy(stream.input_tail, wave + wave_size - kept, static_cast<std::size_t>(kept) * sizeof(double));
  return kept;
}

void save_history(stream_history& stream, const double* wave, std::int64_t wave_size,
                  std::int64_t input_tail_size) {
  shift_in(stream.input_history + 1, stream.input_span, stream.stream_samples, stream.input_tail,
           input_tail_size);
  shift_in(stream.output_history, stream.output_span, stream.stream_samples, wave, wave_size);
  std::int64_t longest = std::max(stream.input_span, stream.output_span);
  stream.stream_samples += std::min(wave_size, longest - stream.stream_samples);
}

}  // namespace

bool allocate_histories(stream_history& stream, const block_taps& taps) {
  stream.input_span = input_span_of(taps);
  stream.output_span = output_span_of(taps);
  stream.output_history = allocate_array<double>(static_cast<std::size_t>(stream.output_span) + 1);
  stream.input_history = allocate_array<double>(static_cast<std::size_t>(stream.input_span) + 1);
  stream.input_tail = allocate_array<double>(static_cast<std::size_t>(stream.input_span));
  stream.kernel_scratch = allocate_array<double>(static_cast<std::size_t>(block_kernel_scratch_size(taps)));
  stream.block_kernel = fastest_block_kernel(taps.samples_per_bit);
  if (stream.output_history == nullptr || stream.input_history == nullptr || stream.input_tail == nullptr ||
      stream.kernel_scratch == nullptr) {
    release_histories(stream);
    return false;
  }
  return true;
}

void release_histories(stream_history& stream) {
  release(stream.output_history);
  release(stream.input_history);
  release(stream.input_tail);
  release(stream.kernel_scratch);
  stream.output_history = nullptr;
  stream.input_history = nullptr;
  stream.input_tail = nullptr;
  stream.kernel_scratch = nullptr;
}

void equalize_next_block(stream_history& stream, const block_taps& taps, double* wave,
                         std::int64_t wave_size) {
  std::int64_t input_tail_size = keep_input_tail(stream, wave, wave_size);
  block_past past;
  past.output_history = stream.output_history;
  past.input_history = stream.input_history;
  past.output_span = stream.output_span;
  past.input_span = stream.input_span;
  past.samples_before = stream.history_ready ? stream.stream_samples : 0;
  stream.block_kernel(taps, wave, wave_size, past, stream.kernel_scratch);
  save_history(stream, wave, wave_size, input_tail_size);
}

}  // namespace tapline
