#include "tests/support/model_driver.h"

#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "tests/support/stdout_capture.h"

namespace tapline::test_support {

tap_timing timing_for(std::int32_t samples_per_bit) {
  // Powers of two divide exactly, so the ratio is never 31.999...
  double sample_interval = 0.0078125e-9;
  return {sample_interval, sample_interval * samples_per_bit};
}

model_instance::model_instance(const std::string& parameters, tap_timing timing) {
  capture_stdout([&] {
    session_ = std::make_unique<ami_session>(timing.sample_interval, timing.bit_time, parameters.c_str());
  });
}

std::vector<double> model_instance::equalize(std::vector<double> wave,
                                             const std::vector<std::size_t>& block_sizes) {
  if (std::accumulate(block_sizes.begin(), block_sizes.end(), std::size_t{0}) != wave.size()) {
    throw std::invalid_argument("block sizes do not add up to the wave");
  }
  if (!session_->equalize_in_blocks(wave, block_sizes)) throw std::runtime_error("AMI_GetWave failed");
  return wave;
}

std::vector<double> model_instance::equalize_whole(std::vector<double> wave) {
  return equalize(wave, {wave.size()});
}

std::string parameter_string(const std::vector<double>& fwd, const std::vector<double>& bwd) {
  auto list = [](const char* name, const std::vector<double>& values) {
    std::string text = std::string("(") + name;
    char number[40];
    for (double value : values) {
      // The parser reads no "inf"; a value beyond the double range is infinite.
      if (std::isinf(value))
        std::snprintf(number, sizeof number, " %s", value > 0 ? "1e999" : "-1e999");
      else
        std::snprintf(number, sizeof number, " %.17g", value);
      text += number;
    }
    return text + ")";
  };
  return "(rx " + list("fwd", fwd) + " " + list("bwd", bwd) + ")";
}

}  // namespace tapline::test_support
