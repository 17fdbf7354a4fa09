#include "tools/host/driving/closing_run_bits.h"

#include <algorithm>

#include "tools/host/driving/link_conditions.h"

namespace tapline::host {

void check_closing_run_bits(const tuning_link& link) {
  std::size_t longest = link.channel_pulse.samples.size();
  for (const std::vector<double>& pulse : link.crosstalk_pulses) longest = std::max(longest, pulse.size());
  planned_eye_bits(link.options, ignore_bits_of(link.options, link.ami, link.ami_path), longest, link.symbols,
                   link.ami_path);
}

}  // namespace tapline::host
