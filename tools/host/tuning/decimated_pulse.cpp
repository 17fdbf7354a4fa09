#include "tools/host/tuning/decimated_pulse.h"

#include <algorithm>
#include <cstddef>

namespace tapline::host {

namespace {

int decimation_step(int samples_per_ui, int phases) {
  return samples_per_ui % phases == 0 ? samples_per_ui / phases : 1;
}

std::size_t largest_sample(const std::vector<double>& pulse) {
  return static_cast<std::size_t>(std::max_element(pulse.begin(), pulse.end()) - pulse.begin());
}

}  // namespace

path_pulse decimated_pulse(const std::vector<double>& pulse, int samples_per_ui, double sample_interval,
                           int phases) {
  int step = decimation_step(samples_per_ui, phases);
  std::size_t peak = largest_sample(pulse);
  path_pulse out{{}, samples_per_ui / step, sample_interval * step};
  out.samples.reserve(pulse.size() / static_cast<std::size_t>(step) + 1);
  for (std::size_t i = peak % static_cast<std::size_t>(step); i < pulse.size();
       i += static_cast<std::size_t>(step))
    out.samples.push_back(pulse[i]);
  return out;
}

aggressor_pulse decimated_aggressor(const std::vector<double>& victim, const std::vector<double>& aggressor,
                                    int shift, int samples_per_ui, int phases) {
  int step = decimation_step(samples_per_ui, phases);
  if (step == 1) return {aggressor, shift};
  int kept = static_cast<int>(largest_sample(victim) % static_cast<std::size_t>(step));
  int whole_steps = shift / step;
  // The victim's kept sample kept + j step meets aggressor sample kept + j step - shift.
  auto first = static_cast<std::ptrdiff_t>(kept + whole_steps * step - shift);
  aggressor_pulse out{{}, whole_steps};
  for (std::ptrdiff_t i = first; i < static_cast<std::ptrdiff_t>(aggressor.size()); i += step)
    out.samples.push_back(i >= 0 ? aggressor[static_cast<std::size_t>(i)] : 0.0);
  return out;
}

}  // namespace tapline::host
