#pragma once

#include <cstdint>

#include "config/parse_parameters.h"
#include "equalizer/block_kernel.h"
#include "equalizer/stream_history.h"

namespace tapline {

// One receiver instance, behind the opaque AMI_memory handle: the tap lists
// config/ fills and the stream equalizer/ keeps, together with what AMI_Init
// adds. Both are base records, so their fields read as the instance's own.
// Created zero-filled by AMI_Init, destroyed by AMI_Close; owns every array
// it points to. Only the stream's part changes after AMI_Init.
struct model_state : tap_lists, stream_history {
  std::int32_t samples_per_bit;  // tap spacing: samples per unit interval
  char* message_buffer;          // the msg text handed out by AMI_Init; null when msg was null
};

// The taps the stream was sized for, as the block kernels take them.
inline block_taps taps_of(const model_state& state) {
  return {state.samples_per_bit, state.fwd_coeffs, state.fwd_count, state.bwd_coeffs, state.bwd_count};
}

}  // namespace tapline
