#include "tools/host/analysis/statistical_eye_internal.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

// Everything the statistical eye's phases are measured with, fixed before
// any of them is: the voltage bin, the noise kernel, the jitter's weights,
// the eyes' levels, the BER levels and the map's rows.
namespace tapline::host::statistical_eye_internal {

namespace {

constexpr double kContourBers[] = {1e-3, 1e-6, 1e-9, 1e-12, 1e-15};
constexpr double kMapMarginSigmas = 6.0;  // the map reaches this far beyond the outermost rail

// The contour BERs and the target, from the highest to the lowest.
std::vector<double> ber_levels(double target) {
  std::vector<double> levels(std::begin(kContourBers), std::end(kContourBers));
  auto same = [target](double b) { return std::abs(b - target) <= 1e-9 * target; };
  if (std::none_of(levels.begin(), levels.end(), same)) levels.push_back(target);
  std::sort(levels.begin(), levels.end(), std::greater<>());
  return levels;
}

std::size_t level_of(const std::vector<double>& levels, double target) {
  auto nearest = [target](double x, double y) { return std::abs(x - target) < std::abs(y - target); };
  return static_cast<std::size_t>(std::min_element(levels.begin(), levels.end(), nearest) - levels.begin());
}

// Evenly spaced voltages over the received value's whole range at any phase.
std::vector<double> voltage_rows(const std::vector<phase_cursors>& cursors,
                                 const statistical_eye_settings& s) {
  double reach = 0.0;
  for (const phase_cursors& c : cursors)
    reach = std::max(reach, s.amplitude * (std::abs(c.main) + c.interference()));
  reach += kMapMarginSigmas * s.noise_rms;
  std::vector<double> rows(static_cast<std::size_t>(s.voltage_rows));
  for (int r = 0; r < s.voltage_rows; ++r) rows[r] = -reach + 2.0 * reach * r / (s.voltage_rows - 1);
  return rows;
}

// The swing between the levels over bins_per_swing, but never finer than
// the noise's sigma over bins_per_swing / 16 (256 bins per sigma at the
// default) or than the ISI's reach over kMostIsiBins: a pulse far below the
// noise, or one whose largest sample is small beside its other cursors,
// would otherwise ask for billions of bins, and its eye is shut anyway.
constexpr double kMostIsiBins = 65536.0;
double voltage_bin(double swing, double isi_reach, const statistical_eye_settings& s) {
  double bins_per_sigma = s.bins_per_swing / 16.0;
  return std::max({swing / s.bins_per_swing, s.noise_rms / bins_per_sigma, isi_reach / kMostIsiBins});
}

// The symbol levels, volts per volt of c0, lowest first.
std::vector<double> symbol_levels(const statistical_eye_settings& s) {
  if (s.symbols == modulation::pam4)
    return {-s.amplitude, -s.amplitude / 3.0, s.amplitude / 3.0, s.amplitude};
  return {-s.amplitude, s.amplitude};
}

// The eyes between neighbouring symbol levels, lowest first.
std::vector<eye_levels> eyes_between(const std::vector<double>& levels) {
  std::vector<eye_levels> eyes;
  for (std::size_t e = 0; e + 1 < levels.size(); ++e) eyes.push_back({levels[e], levels[e + 1]});
  return eyes;
}

// Each aggressor with its run of at least kSpanLevel of the victim's peak.
std::vector<crosstalk_source> crosstalk_sources(const path_pulse& pulse, pulse_span span,
                                                const statistical_eye_settings& s) {
  double level = kSpanLevel * pulse.samples[span.peak];
  std::vector<crosstalk_source> sources;
  for (const aggressor_pulse& x : s.aggressors)
    sources.push_back({&x.samples, run_above(x.samples, level), x.shift});
  return sources;
}

// The cursors at every phase of the UI, the first phase first.
std::vector<phase_cursors> cursors_over_ui(const eye_setup& setup) {
  std::vector<phase_cursors> cursors;
  for (int i = 0; i < setup.samples_per_ui(); ++i)
    cursors.push_back(cursors_at(setup, setup.first_offset + i));
  return cursors;
}

// The grid is the same whatever the aggressors' shifts: the ISI's reach is
// the victim's largest over the phases plus each aggressor's largest.
double interference_reach(const std::vector<phase_cursors>& cursors, const statistical_eye_settings& s) {
  double isi_reach = 0.0;
  std::vector<double> crosstalk_reach(s.aggressors.size(), 0.0);
  for (const phase_cursors& c : cursors) {
    isi_reach = std::max(isi_reach, s.amplitude * sum_of_magnitudes(c.others));
    for (std::size_t k = 0; k < crosstalk_reach.size(); ++k)
      crosstalk_reach[k] = std::max(crosstalk_reach[k], s.amplitude * sum_of_magnitudes(c.crosstalk[k]));
  }
  for (double reach : crosstalk_reach) isi_reach += reach;
  return isi_reach;
}

}  // namespace

eye_setup setup_of(const path_pulse& pulse, const statistical_eye_settings& s) {
  eye_setup setup;
  setup.pulse = &pulse;
  setup.settings = &s;
  setup.span = span_of(pulse.samples);
  setup.aggressors = crosstalk_sources(pulse, setup.span, s);
  const int a = pulse.samples_per_ui;
  setup.first_offset = -(a / 2);
  std::vector<phase_cursors> cursors = cursors_over_ui(setup);
  setup.bin =
      voltage_bin(2.0 * s.amplitude * pulse.samples[setup.span.peak], interference_reach(cursors, s), s);
  setup.kernel = noise_kernel(s.noise_rms, setup.bin);
  setup.jitter = sampling_jitter_weights(s.rj_ui * a, s.dj_ui * a);
  setup.eyes = eyes_between(symbol_levels(s));
  setup.bers = ber_levels(s.ber);
  setup.target = level_of(setup.bers, s.ber);
  if (s.target_ber_only) {
    setup.bers = {setup.bers[setup.target]};
    setup.target = 0;
  }
  setup.rows = voltage_rows(cursors, s);
  return setup;
}

}  // namespace tapline::host::statistical_eye_internal
