#include "tools/host/tuning/decimated_pulse.h"

#include <algorithm>
#include <cstddef>

namespace tapline::host {

path_pulse decimated_pulse(const std::vector<double>& pulse, int samples_per_ui, double sample_interval,
                           int phases) {
  int step = samples_per_ui % phases == 0 ? samples_per_ui / phases : 1;
  auto peak = static_cast<std::size_t>(std::max_element(pulse.begin(), pulse.end()) - pulse.begin());
  path_pulse out{{}, samples_per_ui / step, sample_interval * step};
  for (std::size_t i = peak % static_cast<std::size_t>(step); i < pulse.size();
       i += static_cast<std::size_t>(step))
    out.samples.push_back(pulse[i]);
  return out;
}

}  // namespace tapline::host
