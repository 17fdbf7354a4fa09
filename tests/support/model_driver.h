#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tapline::testing {

// Bit time and sample interval whose ratio is exactly samples_per_bit.
struct tap_timing {
  double sample_interval;
  double bit_time;
};
tap_timing timing_for(std::int32_t samples_per_bit);

// One model instance created through AMI_Init (its console lines swallowed)
// and closed through AMI_Close when it goes out of scope.
class model_instance {
 public:
  model_instance(const std::string& parameters, tap_timing timing);
  ~model_instance();
  model_instance(const model_instance&) = delete;
  model_instance& operator=(const model_instance&) = delete;

  bool created() const { return init_result_ == 1; }
  void* handle() const { return handle_; }
  const char* message() const { return message_; }

  // Equalises the blocks of the given sizes in turn (they must add up to
  // wave.size()) and returns the joined output.
  std::vector<double> equalize(std::vector<double> wave, const std::vector<std::size_t>& block_sizes);
  std::vector<double> equalize_whole(std::vector<double> wave);

 private:
  long init_result_ = 0;
  void* handle_ = nullptr;
  char* message_ = nullptr;
};

// Equal to the bit, NaN payloads and signs of zero included.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b);

// "(rx (fwd f0 f1 ...) (bwd b0 b1 ...))" with every value written exactly.
std::string parameter_string(const std::vector<double>& fwd, const std::vector<double>& bwd);

}  // namespace tapline::testing
