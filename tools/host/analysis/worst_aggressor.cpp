#include "tools/host/analysis/statistical_eye.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tools/host/analysis/statistical_eye_internal.h"

// Each aggressor's most harmful shift: its crosstalk alone, at every shift
// of the UI, at the best phase of the eye without any.
namespace tapline::host {

namespace statistical_eye_internal {

namespace {

// The best phase of the smallest eye without any aggressor.
int best_phase_without_crosstalk(const eye_setup& with_all) {
  eye_setup without = with_all;
  without.aggressors.clear();
  std::vector<statistical_eye> clean = eyes_of(without);
  return clean[smallest_eye(clean)].best_phase_index;
}

// The victim's side at the offsets the phase's jitter reaches, shared by
// every aggressor and shift (left empty where the jitter's weight is 0).
std::vector<victim_distribution> victims_around(const eye_setup& setup, int phase) {
  const jitter_weights& jitter = setup.jitter;
  const int first = phase + jitter.first, count = static_cast<int>(jitter.weights.size());
  std::vector<victim_distribution> victims(static_cast<std::size_t>(count));
  for_each_item(count, setup.settings->threads, [&](int k) {
    if (jitter.weights[k] > 0.0) victims[k] = victim_at(setup, first + k);
  });
  return victims;
}

// The set-up with `aggressor` alone, at `shift`.
eye_setup with_alone(const eye_setup& setup, const crosstalk_source& aggressor, int shift) {
  eye_setup alone = setup;
  alone.aggressors = {aggressor};
  alone.aggressors[0].shift = shift;
  return alone;
}

// The smallest opening of the set-up's eyes, from the distributions at the
// jitter's offsets (one per weight, empty where the weight is 0).
double smallest_opening(const eye_setup& alone, const shared_distribution* at_offsets) {
  const jitter_weights& jitter = alone.jitter;
  std::vector<received_mixture::term> terms;
  for (std::size_t k = 0; k < jitter.weights.size(); ++k)
    if (jitter.weights[k] > 0.0) terms.push_back({jitter.weights[k], at_offsets[k]});
  received_mixture received(std::move(terms), alone.noisy());
  double smallest = INFINITY;
  for (eye_levels eye : alone.eyes) smallest = std::min(smallest, opening_at(received, eye, alone));
  return smallest;
}

// The smallest opening at `phase` with `aggressor` alone, at each shift.
// The shifts go in groups whose distributions are all built at once, on
// every thread: at most kMostSweptDistributions in memory, however many
// threads there are and however far the jitter reaches.
std::vector<double> smallest_openings(const eye_setup& with_all, const crosstalk_source& aggressor, int phase,
                                      const std::vector<victim_distribution>& victims) {
  const jitter_weights& jitter = with_all.jitter;
  const unsigned threads = with_all.settings->threads;
  const int a = with_all.samples_per_ui(), first = phase + jitter.first;
  const int count = static_cast<int>(jitter.weights.size());
  const int group = std::clamp(kMostSweptDistributions / count, 1, a);
  std::vector<double> openings(static_cast<std::size_t>(a));
  for (int from = 0; from < a; from += group) {
    int shifts_here = std::min(group, a - from);
    std::vector<shared_distribution> built(static_cast<std::size_t>(shifts_here * count));
    for_each_item(shifts_here * count, threads, [&](int item) {
      int shift = from + item / count, k = item % count;
      if (jitter.weights[k] > 0.0)
        built[item] =
            distributions_at(with_alone(with_all, aggressor, shift), first + k, victims[k], false).full;
    });
    for_each_item(shifts_here, threads, [&](int i) {
      openings[from + i] =
          smallest_opening(with_alone(with_all, aggressor, from + i), built.data() + i * count);
    });
  }
  return openings;
}

// Each aggressor's worst shift; ties go to the smallest.
std::vector<int> worst_shifts(const path_pulse& pulse, const statistical_eye_settings& settings) {
  std::vector<int> shifts;
  if (settings.aggressors.empty()) return shifts;
  const eye_setup with_all = setup_of(pulse, settings);
  const int phase = best_phase_without_crosstalk(with_all);
  const std::vector<victim_distribution> victims = victims_around(with_all, phase);
  for (const crosstalk_source& aggressor : with_all.aggressors) {
    std::vector<double> openings = smallest_openings(with_all, aggressor, phase, victims);
    shifts.push_back(static_cast<int>(std::min_element(openings.begin(), openings.end()) - openings.begin()));
  }
  return shifts;
}

}  // namespace

}  // namespace statistical_eye_internal

std::vector<int> worst_aggressor_shifts(const path_pulse& pulse, const statistical_eye_settings& settings) {
  statistical_eye_internal::check_inputs(pulse, settings);
  return statistical_eye_internal::worst_shifts(pulse, settings);
}

}  // namespace tapline::host
