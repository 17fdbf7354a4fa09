#include "tools/host/analysis/statistical_eye_memory.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "tools/host/analysis/statistical_eye_internal.h"

// The statistical eye's memory from the sizes of its set-up: most of it is
// the distributions of every offset the phases and their jitter reach, all
// held at once so that each is built only once.
namespace tapline::host {

namespace statistical_eye_internal {

namespace {

constexpr double kDoubleBytes = sizeof(double);
constexpr double kVectorBytes = 32.0;         // a vector's own fields and its block's heap header
constexpr double kDistributionBytes = 256.0;  // a distribution's fields, its four vectors and its owner
// The heap's holes between the kept masses, where each offset's working
// buffers were: about a tenth of the masses, measured with one thread and
// with many.
constexpr double kHeapHoles = 0.1;

// The bins isi_of fills for these cursors: with noise, a cursor of s bins
// has its two copies split between bins, widening the masses by floor(s) + 1
// on each side; without, the cursors' shifts are rounded with error
// diffusion, so the masses reach the rounded sum of them.
double occupied_bins(const std::vector<double>& cursors, const eye_setup& setup) {
  double widening = 0.0;
  for (double swing : binary_swings(cursors, setup.amplitude(), setup.settings->symbols)) {
    double s = std::abs(swing) / setup.bin;
    widening += !setup.noisy() ? s : s > 0.0 ? std::floor(s) + 1.0 : 0.0;
  }
  return 1.0 + 2.0 * (setup.noisy() ? widening : std::round(widening));
}

// One offset's bins: the victim's ISI plus noise, and the bins each
// aggressor's crosstalk adds to them.
struct offset_bins {
  double victim = 0.0;
  std::vector<double> crosstalk;

  double with_every_aggressor() const { return std::accumulate(crosstalk.begin(), crosstalk.end(), victim); }
};

offset_bins bins_at(const eye_setup& setup, int offset) {
  phase_cursors cursors = cursors_at(setup, offset);
  auto noise_reach = static_cast<double>(setup.kernel.size() / 2);
  offset_bins bins{occupied_bins(cursors.others, setup) + 2.0 * noise_reach, {}};
  for (const std::vector<double>& x : cursors.crosstalk)
    bins.crosstalk.push_back(x.empty() ? 0.0 : occupied_bins(x, setup) - 1.0);
  return bins;
}

// The bins of every offset the UI's phases and their jitter reach, as
// offset_distributions builds them.
std::vector<offset_bins> bins_over_reach(const eye_setup& setup) {
  const int first = setup.first_offset + setup.jitter.first;
  const int count = setup.samples_per_ui() + static_cast<int>(setup.jitter.weights.size()) - 1;
  std::vector<offset_bins> bins;
  for (int k = 0; k < count; ++k) bins.push_back(bins_at(setup, first + k));
  return bins;
}

// A distribution of `masses` bins as it is kept: a tail from either end,
// each with its running sums.
double kept_bytes(double masses) { return (4.0 * masses + 2.0) * kDoubleBytes + kDistributionBytes; }

// What one thread holds while it builds an offset: the ISI's two buffers
// and its convolution with the noise; with crosstalk, the copy it is added
// to and the sum.
double building_bytes(const offset_bins& bins, bool crosstalk) {
  return (3.0 * bins.victim + (crosstalk ? 2.0 * bins.with_every_aggressor() : 0.0)) * kDoubleBytes;
}

double threads_for(const eye_setup& setup, std::size_t items) {
  return worker_count(setup.settings->threads, static_cast<int>(items));
}

// The figures of every phase and eye, and the mixtures the phases' blocks
// keep (each a weight and an owner per jitter offset).
double phase_sweep_bytes(const eye_setup& setup) {
  auto eyes = static_cast<double>(setup.eyes.size()), phases = static_cast<double>(setup.samples_per_ui());
  double per_phase =
      (2.0 * static_cast<double>(setup.bers.size()) + 1.0 + static_cast<double>(setup.rows.size())) *
          kDoubleBytes +
      3.0 * kVectorBytes;
  double mixture = static_cast<double>(setup.jitter.weights.size() * sizeof(received_mixture::term));
  return eyes * phases * per_phase + threads_for(setup, setup.samples_per_ui()) * (eyes + 2.0) * mixture;
}

// The eyes handed back: per eye its phases, openings, contours, bathtubs and
// map; PAM4's smallest eye is copied on top of the three.
double eye_figures_bytes(const eye_setup& setup) {
  auto phases = static_cast<double>(setup.samples_per_ui()), rows = static_cast<double>(setup.rows.size());
  double one = ((5.0 + 3.0 * static_cast<double>(setup.bers.size())) * phases + 3.0 * rows + rows * phases) *
               kDoubleBytes;
  double copies = setup.eyes.size() == 1 ? 1.0 : static_cast<double>(setup.eyes.size()) + 1.0;
  return copies * one;
}

double eye_bytes(const eye_setup& setup) {
  const std::vector<offset_bins> bins = bins_over_reach(setup);
  const bool crosstalk = !setup.aggressors.empty();
  double kept = 0.0, building = 0.0;
  for (const offset_bins& b : bins) {
    kept += kept_bytes(b.victim) + (crosstalk ? kept_bytes(b.with_every_aggressor()) : 0.0);
    building = std::max(building, building_bytes(b, crosstalk));
  }
  return (1.0 + kHeapHoles) * kept + threads_for(setup, bins.size()) * building + phase_sweep_bytes(setup) +
         eye_figures_bytes(setup);
}

// The shift sweep of worst_aggressor.cpp at the best phase of the eye
// without aggressors, taken here as the pulse's peak: the victim's masses
// at the jitter's offsets around it, then one aggressor at a time, a group
// of shifts with every jitter offset's distribution built at once.
double shift_sweep_bytes(const eye_setup& setup) {
  const auto offsets = static_cast<int>(setup.jitter.weights.size());
  std::vector<offset_bins> bins;
  for (int k = 0; k < offsets; ++k) bins.push_back(bins_at(setup, setup.jitter.first + k));
  const int group = std::clamp(kMostSweptDistributions / offsets, 1, setup.samples_per_ui());
  double widest_victim = 0.0, widest_group = 0.0, building = 0.0;
  for (const offset_bins& b : bins) widest_victim = std::max(widest_victim, b.victim);
  for (std::size_t x = 0; x < setup.aggressors.size(); ++x) {
    double widest_alone = 0.0;
    for (const offset_bins& b : bins) widest_alone = std::max(widest_alone, b.victim + b.crosstalk[x]);
    widest_group = std::max(widest_group, group * offsets * kept_bytes(widest_alone));
    building = std::max(building, 3.0 * widest_alone * kDoubleBytes);
  }
  return offsets * widest_victim * kDoubleBytes + (1.0 + kHeapHoles) * widest_group +
         threads_for(setup, static_cast<std::size_t>(group * offsets)) * building;
}

}  // namespace

}  // namespace statistical_eye_internal

double statistical_eye_bytes(const path_pulse& pulse, const statistical_eye_settings& settings) {
  statistical_eye_internal::check_inputs(pulse, settings);
  return statistical_eye_internal::eye_bytes(statistical_eye_internal::setup_of(pulse, settings));
}

double worst_aggressor_bytes(const path_pulse& pulse, const statistical_eye_settings& settings) {
  if (settings.aggressors.empty()) return 0.0;
  statistical_eye_internal::check_inputs(pulse, settings);
  statistical_eye_internal::eye_setup with_all = statistical_eye_internal::setup_of(pulse, settings);
  statistical_eye_internal::eye_setup without = with_all;
  without.aggressors.clear();
  return std::max(statistical_eye_internal::eye_bytes(without),
                  statistical_eye_internal::shift_sweep_bytes(with_all));
}

}  // namespace tapline::host
