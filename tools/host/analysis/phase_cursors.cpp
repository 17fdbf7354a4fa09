#include "tools/host/analysis/statistical_eye_internal.h"

#include <algorithm>
#include <cmath>

// The pulse's peak and span, and the cursors at each sampling offset from
// the peak: the victim's ISI and every aggressor's crosstalk.
namespace tapline::host::statistical_eye_internal {

namespace {

// The samples of the run at index + k*a for every k, but `excluded` (the
// main cursor's index; -1 leaves none out).
std::vector<double> samples_of_phase(const std::vector<double>& p, sample_run run, int index, int a,
                                     int excluded) {
  std::vector<double> samples;
  int first = run.first + ((index - run.first) % a + a) % a;  // the run's first sample of this phase
  if (first <= run.last) samples.reserve(static_cast<std::size_t>((run.last - first) / a + 1));
  for (int i = first; i <= run.last; i += a)
    if (i != excluded) samples.push_back(p[i]);
  return samples;
}

}  // namespace

sample_run run_above(const std::vector<double>& p, double level) {
  auto large = [level](double v) { return std::abs(v) >= level; };
  auto first = std::find_if(p.begin(), p.end(), large);
  if (first == p.end()) return {};
  auto last = std::find_if(p.rbegin(), p.rend(), large).base() - 1;
  return {static_cast<int>(first - p.begin()), static_cast<int>(last - p.begin())};
}

// A flat top (an ideal channel's pulse is one UI of equal samples) peaks
// in its middle, so the phases around the peak cover the whole flat UI.
pulse_span span_of(const std::vector<double>& p) {
  auto peak = std::max_element(p.begin(), p.end());
  auto plateau_end = std::find_if(peak, p.end(), [&](double v) { return v != *peak; });
  return {static_cast<int>((peak - p.begin()) + (plateau_end - peak) / 2), run_above(p, kSpanLevel * *peak)};
}

double sum_of_magnitudes(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += std::abs(v);
  return sum;
}

double phase_cursors::interference() const {
  double sum = sum_of_magnitudes(others);
  for (const std::vector<double>& x : crosstalk) sum += sum_of_magnitudes(x);
  return sum;
}

double main_cursor_at(const eye_setup& setup, int offset) {
  const std::vector<double>& p = setup.pulse->samples;
  int main = setup.span.peak + offset;
  return main >= 0 && main < static_cast<int>(p.size()) ? p[main] : 0.0;
}

phase_cursors cursors_at(const eye_setup& setup, int offset) {
  int a = setup.samples_per_ui(), main = setup.span.peak + offset;
  phase_cursors cursors;
  cursors.main = main_cursor_at(setup, offset);
  cursors.others = samples_of_phase(setup.pulse->samples, setup.span.run, main, a, main);
  for (const crosstalk_source& x : setup.aggressors)
    cursors.crosstalk.push_back(samples_of_phase(*x.samples, x.run, main - x.shift, a, -1));
  return cursors;
}

}  // namespace tapline::host::statistical_eye_internal
