// The three IBIS-AMI entry points: the model's whole boundary toward the
// channel simulator. Nothing below throws (the model is built without
// exceptions), so nothing can escape into the host.
#include "interface/tapline_ami.h"

#include <cstdint>

#include "config/parse_parameters.h"
#include "equalizer/stream_history.h"
#include "interface/legal_notice.h"
#include "interface/message_buffer.h"
#include "interface/model_state.h"
#include "interface/tap_spacing.h"
#include "memory/allocation.h"

namespace tapline {

namespace {

// A failed call hands the host one of the model's static texts, so that
// nothing allocated stays behind with a host that has no instance to close.
long refuse(char** msg, const char* text) {
  if (msg != nullptr) *msg = const_cast<char*>(text);
  return 0;
}

void destroy_state(model_state* state) {
  release(state->fwd_coeffs);
  release(state->bwd_coeffs);
  release_histories(*state);
  release(state->message_buffer);
  release(state);
}

// The instance for a usable tap spacing and a non-null parameter string,
// with its msg text when the host asked for one. Null, with nothing left
// allocated, when memory runs out or the tap lists outgrow their counts.
model_state* create_instance(std::int32_t samples_per_bit, const char* parameters_in, bool with_message) {
  auto* state = allocate_array<model_state>(1);
  if (state == nullptr) return nullptr;
  state->samples_per_bit = samples_per_bit;
  if (with_message) state->message_buffer = new_parameters_message(parameters_in);
  bool message_ready = !with_message || state->message_buffer != nullptr;
  if (!message_ready || !parse_parameters(state, parameters_in) ||
      !allocate_histories(*state, taps_of(*state))) {
    destroy_state(state);
    return nullptr;
  }
  return state;
}

}  // namespace

}  // namespace tapline

using tapline::model_state;

extern "C" long AMI_Init(double* impulse_matrix, long /*row_size*/, long /*aggressors*/,
                         double sample_interval, double bit_time, char* AMI_parameters_in,
                         char** /*AMI_parameters_out*/, void** AMI_memory_handle, char** msg) {
  tapline::print_legal_notice();
  std::int32_t samples_per_bit = 0;
  if (impulse_matrix == nullptr || AMI_memory_handle == nullptr ||
      !tapline::derive_samples_per_bit(sample_interval, bit_time, samples_per_bit)) {
    return tapline::refuse(msg, tapline::failure_message());
  }
  if (AMI_parameters_in == nullptr) return tapline::refuse(msg, tapline::null_parameters_failure_message());
  model_state* state = tapline::create_instance(samples_per_bit, AMI_parameters_in, msg != nullptr);
  // Memory running out, or tap lists beyond their counts: the text is empty,
  // since the message line of an arbitrary string cannot be a static text.
  if (state == nullptr) return tapline::refuse(msg, tapline::failure_message());
  if (msg != nullptr) *msg = state->message_buffer;
  *AMI_memory_handle = state;
  return 1;
}

extern "C" long AMI_GetWave(double* wave, long wave_size, double* /*clock_times*/,
                            char** /*AMI_parameters_out*/, void* AMI_memory) {
  if (wave == nullptr || AMI_memory == nullptr || wave_size < 0) return 0;
  auto& state = *static_cast<model_state*>(AMI_memory);
  tapline::equalize_next_block(state, tapline::taps_of(state), wave, wave_size);
  if (state.history_ready == 0) state.history_ready = 1;
  return 1;
}

extern "C" long AMI_Close(void* AMI_memory) {
  if (AMI_memory == nullptr) return 1;
  tapline::destroy_state(static_cast<model_state*>(AMI_memory));
  return 1;
}
