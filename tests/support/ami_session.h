#pragma once

// A host's view of one receiver instance, shared by the tests and the fuzz
// targets: the three exports called in order, every block handed
// over in its own exactly sized heap block so that AddressSanitizer (or
// valgrind) flags any access outside wave[0 .. wave_size).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "interface/tapline_ami.h"
#include "tests/support/same_bits.h"

namespace tapline::test_support {

class ami_session {
 public:
  ami_session(double sample_interval, double bit_time, const char* parameters) {
    init_result_ = AMI_Init(impulse_, 1, 0, sample_interval, bit_time, const_cast<char*>(parameters),
                            &parameters_out_, &handle_, &message_);
  }

  // A failed AMI_Init leaves nothing to release: its msg text is static.
  ~ami_session() {
    if (init_result_ == 1) AMI_Close(handle_);
  }

  ami_session(const ami_session&) = delete;
  ami_session& operator=(const ami_session&) = delete;

  long init_result() const { return init_result_; }
  const char* message() const { return message_; }
  void* handle() const { return handle_; }

  // One AMI_GetWave on a private, exactly sized copy of the block.
  long get_wave(double* wave, std::size_t wave_size) {
    auto guarded = std::make_unique<double[]>(wave_size);
    std::copy(wave, wave + wave_size, guarded.get());
    long result = AMI_GetWave(guarded.get(), static_cast<long>(wave_size), nullptr, nullptr, handle_);
    std::copy(guarded.get(), guarded.get() + wave_size, wave);
    return result;
  }

  // Equalises the stream as consecutive blocks of the given sizes, cut short
  // where the stream ends; the last block takes whatever is left. False when
  // a call fails.
  bool equalize_in_blocks(std::vector<double>& stream, std::span<const std::size_t> block_sizes) {
    std::size_t start = 0;
    for (std::size_t size : block_sizes) {
      std::size_t taken = std::min(size, stream.size() - start);
      if (get_wave(stream.data() + start, taken) != 1) return false;
      start += taken;
    }
    return get_wave(stream.data() + start, stream.size() - start) == 1;
  }

 private:
  double impulse_[1] = {0.0};
  char* parameters_out_ = nullptr;
  void* handle_ = nullptr;
  char* message_ = nullptr;
  long init_result_ = 0;
};

}  // namespace tapline::test_support
