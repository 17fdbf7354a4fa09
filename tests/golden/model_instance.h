#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/golden/model_library.h"

namespace tapline_test {

// What the model printed to standard output while call ran.
template <typename Call>
std::string console_output_of(Call&& call) {
  ::testing::internal::CaptureStdout();
  call();
  return ::testing::internal::GetCapturedStdout();
}

// One receiver instance of the loaded library, created by AMI_Init from a
// parameter string and closed by AMI_Close when it goes out of scope. What
// AMI_Init printed and its msg text are kept for the checks.
class model_instance {
 public:
  model_instance(const model_library& library, std::string parameters, double sample_interval,
                 double bit_time);
  ~model_instance();
  model_instance(const model_instance&) = delete;
  model_instance& operator=(const model_instance&) = delete;

  bool created() const { return memory_ != nullptr; }
  void* memory() const { return memory_; }
  const std::string& console() const { return console_; }
  const std::string& message() const { return message_; }
  // The caller's parameter buffer as it stands after AMI_Init.
  const std::string& parameters() const { return parameters_; }

  long get_wave(double* wave, long wave_size) const;

  // Equalises the stream in consecutive blocks of the given sizes, which
  // must add up to the stream's length, and returns the equalised stream.
  std::vector<double> equalize(std::vector<double> stream, const std::vector<long>& blocks) const;

 private:
  const model_library& library_;
  std::string parameters_;
  std::string console_;
  std::string message_;
  void* memory_ = nullptr;
};

// A stream of total samples cut into blocks of block_size; the last block
// holds what is left.
std::vector<long> blocks_of(std::size_t total, long block_size);

// Success when both hold the same samples to the bit (zeros of either sign
// and NaN included); otherwise says where they first differ.
::testing::AssertionResult same_bits(const std::vector<double>& actual, const std::vector<double>& expected);

}  // namespace tapline_test
