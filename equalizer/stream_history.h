#pragma once

#include <cstdint>

#include "equalizer/block_kernel.h"

namespace tapline {

// What one stream keeps between its blocks, sized for its taps. Zero-filled
// before allocate_histories; afterwards only the histories, input_tail,
// stream_samples, history_ready and the kernel's working area change.
struct stream_history {
  double* output_history;        // output_span + 1 slots: the stream's last outputs, oldest first
  double* input_history;         // input_span + 1 slots: slot 0 unused, then the last inputs
  std::int32_t history_ready;    // 0 until the stream's first block has been equalised
  std::int64_t input_span;       // inputs before a block that the feed-forward taps reach
  std::int64_t output_span;      // outputs before a block that the feedback taps reach
  double* input_tail;            // input_span slots: a block's last inputs, kept while it is overwritten
  std::int64_t stream_samples;   // samples seen so far, counted up to the longer span
  block_kernel_fn block_kernel;  // the equaliser implementation chosen for this CPU
  double* kernel_scratch;        // the kernel's working area, block_kernel_scratch_size doubles
};

// Sizes and allocates, zero-filled, the stream's histories for these taps:
// the input history reaches as far back as the last feed-forward tap (at
// least 2 UI), the output history as far as the last feedback tap (at least
// 5 UI). Also picks the fastest block kernel this CPU runs and allocates its
// working area, so that no block allocates. False, with nothing allocated,
// when memory runs out.
bool allocate_histories(stream_history& stream, const block_taps& taps);

// Releases what allocate_histories allocated; safe on a partly built stream.
void release_histories(stream_history& stream);

// Equalises the next block of the stream in place with the taps the stream
// was sized for. Taps that reach before the block read the stream's earlier
// samples, whichever blocks they came from; afterwards the histories hold
// the stream's most recent inputs and outputs. Blocks of any size, zero
// included, are fine: any split of a stream gives bit for bit the output of
// one block holding all of it. wave is non-null and wave_size is 0 or more:
// AMI_GetWave has checked both.
void equalize_next_block(stream_history& stream, const block_taps& taps, double* wave,
                         std::int64_t wave_size);

}  // namespace tapline
