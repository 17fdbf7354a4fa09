#pragma once

#include <cstdint>

#include "equalizer/block_kernel.h"

namespace tapline {

// One receiver instance, behind the opaque AMI_memory handle. Created
// zero-filled by AMI_Init, destroyed by AMI_Close; owns every array it points
// to. Only the histories, input_tail, history_ready, stream_samples and the
// kernel's working area change after AMI_Init.
struct model_state {
  std::int32_t samples_per_bit;  // tap spacing: samples per unit interval
  std::int32_t fwd_count;
  std::int32_t bwd_count;
  double* fwd_coeffs;          // fwd_count feed-forward taps, delays 0, 1, 2 ... UI
  double* bwd_coeffs;          // bwd_count feedback taps, delays 1, 2, 3 ... UI
  double* output_history;      // output_span + 1 slots: the stream's last outputs, oldest first
  double* input_history;       // input_span + 1 slots: slot 0 unused, then the last inputs
  std::int32_t history_ready;  // 0 until the first AMI_GetWave has finished

  char* message_buffer;          // the msg text handed out by AMI_Init
  std::int64_t input_span;       // inputs before a block that the feed-forward taps reach
  std::int64_t output_span;      // outputs before a block that the feedback taps reach
  double* input_tail;            // input_span slots: a block's last inputs, kept while it is overwritten
  std::int64_t stream_samples;   // samples seen so far, counted up to the longer span
  block_kernel_fn block_kernel;  // the equaliser implementation chosen for this CPU
  double* kernel_scratch;        // the kernel's working area, block_kernel_scratch_size doubles
};

}  // namespace tapline
