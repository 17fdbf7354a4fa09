// The three IBIS-AMI entry points: the model's whole boundary toward the
// channel simulator. Nothing below throws (the model is built without
// exceptions), so nothing can escape into the host.
#include "interface/tapline_ami.h"

#include <cstddef>

#include "config/parse_parameters.h"
#include "equalizer/stream_history.h"
#include "interface/legal_notice.h"
#include "interface/message_buffer.h"
#include "interface/model_state.h"
#include "interface/tap_spacing.h"
#include "memory/allocation.h"

namespace tapline {

namespace {

// What msg points to when not even the message buffer could be allocated, so
// the host still reads a valid empty text.
constexpr char kNoMessage[] = "";

// Stores the new, empty message buffer through msg, before any argument is
// checked. Null when msg is null or the buffer cannot be allocated.
char* hand_out_message_buffer(char** msg, std::size_t size) {
  if (msg == nullptr) return nullptr;
  char* buffer = allocate_array<char>(size);
  *msg = buffer != nullptr ? buffer : const_cast<char*>(kNoMessage);
  return buffer;
}

void destroy_state(model_state* state) {
  release(state->fwd_coeffs);
  release(state->bwd_coeffs);
  release_histories(*state);
  release(state->message_buffer);
  release(state);
}

}  // namespace

}  // namespace tapline

using tapline::model_state;

extern "C" long AMI_Init(double* impulse_matrix, long /*row_size*/, long /*aggressors*/,
                         double sample_interval, double bit_time, char* AMI_parameters_in,
                         char** /*AMI_parameters_out*/, void** AMI_memory_handle, char** msg) {
  std::size_t message_size = tapline::message_buffer_size(AMI_parameters_in);
  char* message = tapline::hand_out_message_buffer(msg, message_size);
  tapline::print_legal_notice();
  bool message_failed = msg != nullptr && message == nullptr;
  if (message_failed || impulse_matrix == nullptr || AMI_memory_handle == nullptr) return 0;

  auto* state = tapline::allocate_array<model_state>(1);
  if (state == nullptr) return 0;
  if (!tapline::derive_samples_per_bit(sample_interval, bit_time, state->samples_per_bit)) {
    tapline::destroy_state(state);
    return 0;
  }
  state->history_ready = 0;
  tapline::write_parameters_message(message, message_size, AMI_parameters_in);
  if (!tapline::parse_parameters(state, AMI_parameters_in) ||
      !tapline::allocate_histories(*state, tapline::taps_of(*state))) {
    tapline::destroy_state(state);
    return 0;
  }
  // The instance owns the text only once it is handed out: a failed call's
  // text stays with the host, which has no handle to release it through.
  state->message_buffer = message;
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
