#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ami_session.h"
#include "tests/support/same_bits.h"

namespace tapline::test_support {

// Bit time and sample interval whose ratio is exactly samples_per_bit.
struct tap_timing {
  double sample_interval;
  double bit_time;
};
tap_timing timing_for(std::int32_t samples_per_bit);

// An ami_session whose console lines are swallowed, for tests that check
// only what the model computes.
class model_instance {
 public:
  model_instance(const std::string& parameters, tap_timing timing);

  bool created() const { return session_->init_result() == 1; }
  void* handle() const { return session_->handle(); }

  // Equalises the blocks of the given sizes in turn (they must add up to
  // wave.size()) and returns the joined output.
  std::vector<double> equalize(std::vector<double> wave, const std::vector<std::size_t>& block_sizes);
  std::vector<double> equalize_whole(std::vector<double> wave);

 private:
  std::unique_ptr<ami_session> session_;
};

// "(rx (fwd f0 f1 ...) (bwd b0 b1 ...))" with every value written exactly.
std::string parameter_string(const std::vector<double>& fwd, const std::vector<double>& bwd);

}  // namespace tapline::test_support
