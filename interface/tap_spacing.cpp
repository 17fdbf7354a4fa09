#include "interface/tap_spacing.h"

namespace tapline {

bool derive_samples_per_bit(double sample_interval, double bit_time, std::int32_t& samples_per_bit) {
  double ratio = bit_time / sample_interval;
  // Written so that NaN fails too: every comparison with it is false.
  bool in_range = ratio >= 0.0 && ratio < static_cast<double>(kMaxSamplesPerBit) + 1.0;
  if (!in_range) return false;
  samples_per_bit = static_cast<std::int32_t>(ratio);
  return true;
}

}  // namespace tapline
