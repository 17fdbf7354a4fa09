#include "tools/host/analysis/statistical_eye.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tools/host/analysis/statistical_eye_internal.h"

// The statistical eye from the phase sweep: each eye's figures at its best
// phase, its contours, bathtubs and BER map; for PAM4 the smallest of the
// three eyes on top, with a map of all four levels.
namespace tapline::host {

namespace statistical_eye_internal {

namespace {

// The run of open phases (opening above 0) around the best one, in samples.
int open_run(const std::vector<double>& opening, int best) {
  if (!(opening[best] > 0.0)) return 0;
  int first = best, last = best;
  while (first > 0 && opening[first - 1] > 0.0) --first;
  while (last + 1 < static_cast<int>(opening.size()) && opening[last + 1] > 0.0) ++last;
  return last - first + 1;
}

// An eye that holds only what it was computed with: the settings and the grid.
statistical_eye eye_with_settings(const eye_setup& setup) {
  const statistical_eye_settings& s = *setup.settings;
  statistical_eye eye;
  eye.ber = s.ber;
  eye.noise_rms = s.noise_rms;
  eye.amplitude = s.amplitude;
  eye.symbols = s.symbols;
  eye.rj_ui = s.rj_ui;
  eye.dj_ui = s.dj_ui;
  eye.bin_v = setup.bin;
  eye.samples_per_ui = setup.samples_per_ui();
  return eye;
}

// The figures of eye e at its best phase, `best` phases into the UI: where
// it is, the height and width, the peak-distortion height, the threshold,
// the symbol error ratio, the crosstalk and the height without it.
void add_best_phase_figures(statistical_eye& eye, const eye_setup& setup, const phase_sweep& sweep,
                            std::size_t e, int best) {
  const statistical_eye_settings& s = *setup.settings;
  const int a = setup.samples_per_ui();
  const eye_levels levels = setup.eyes[e];
  phase_cursors at_best = cursors_at(setup, setup.first_offset + best);
  eye.best_phase_index = setup.first_offset + best;
  eye.best_phase_ui = eye.phase_ui[best];
  eye.main_cursor_v = at_best.main;
  eye.eye_height = std::max(0.0, eye.opening_v[best]);
  int open = open_run(eye.opening_v, best);
  eye.eye_width_ui = static_cast<double>(open) / a;
  eye.eye_width_s = open * setup.pulse->sample_interval;
  eye.worst_case_eye_height =
      2.0 * s.amplitude *
      ((levels.high - levels.low) / (2.0 * s.amplitude) * at_best.main - at_best.interference());
  eye.threshold_v = 0.5 * (levels.low + levels.high) * at_best.main;
  eye.ser = mixture_at(sweep, e, best).smallest_decision_ber(levels.low, levels.high, at_best.main);
  for (const std::vector<double>& x : at_best.crosstalk)
    eye.peak_crosstalk_v.push_back(s.amplitude * sum_of_magnitudes(x));
  const std::vector<double>& clean = sweep.clean_opening[e];
  if (setup.aggressors.empty())
    eye.eye_height_without_crosstalk = eye.eye_height;
  else if (s.height_without_crosstalk)
    eye.eye_height_without_crosstalk = std::max(0.0, *std::max_element(clean.begin(), clean.end()));
}

// Each BER level's inner edges over the phases, the highest BER first.
std::vector<ber_contour> contours_of(const eye_setup& setup, const std::vector<phase_figures>& figures,
                                     const std::vector<double>& phase_ui) {
  std::vector<ber_contour> contours;
  for (std::size_t level = 0; level < setup.bers.size(); ++level) {
    ber_contour contour{setup.bers[level], phase_ui, {}, {}};
    for (const phase_figures& f : figures) {
      contour.upper_v.push_back(f.upper_v[level]);
      contour.lower_v.push_back(f.lower_v[level]);
    }
    contours.push_back(std::move(contour));
  }
  return contours;
}

// log10 of the BER at every voltage row and phase.
ber_map map_of(const eye_setup& setup, const std::vector<phase_figures>& figures,
               const std::vector<double>& phase_ui) {
  ber_map map;
  map.phase_ui = phase_ui;
  map.voltage_v = setup.rows;
  for (std::size_t r = 0; r < setup.rows.size(); ++r)
    for (const phase_figures& f : figures) map.log10_ber.push_back(std::log10(f.row_ber[r]));
  return map;
}

statistical_eye eye_from(const eye_setup& setup, const phase_sweep& sweep, std::size_t e) {
  const std::vector<phase_figures>& figures = sweep.figures[e];
  const int a = setup.samples_per_ui();
  statistical_eye eye = eye_with_settings(setup);
  for (int i = 0; i < a; ++i) {
    eye.phase_ui.push_back(static_cast<double>(setup.first_offset + i) / a);
    eye.opening_v.push_back(figures[i].upper_v[setup.target] - figures[i].lower_v[setup.target]);
  }
  int best =
      static_cast<int>(std::max_element(eye.opening_v.begin(), eye.opening_v.end()) - eye.opening_v.begin());
  add_best_phase_figures(eye, setup, sweep, e, best);
  eye.contours = contours_of(setup, figures, eye.phase_ui);
  eye.bathtub.phase_ui = eye.phase_ui;
  for (const phase_figures& f : figures) eye.bathtub.ber.push_back(f.bathtub_ber);
  eye.vertical_bathtub = {setup.rows, figures[best].row_ber};
  eye.map = map_of(setup, figures, eye.phase_ui);
  return eye;
}

// PAM4 at the top: the smallest eye, with the three eyes and a map of all
// four levels, each voltage row from the eye whose mid-point threshold at
// that phase is nearest.
statistical_eye with_every_eye(std::vector<statistical_eye> eyes, const eye_setup& setup) {
  statistical_eye top = eyes[smallest_eye(eyes)];
  const std::size_t phases = top.phase_ui.size();
  for (std::size_t i = 0; i < phases; ++i) {
    double c0 = main_cursor_at(setup, setup.first_offset + static_cast<int>(i));
    for (std::size_t r = 0; r < setup.rows.size(); ++r) {
      auto distance = [&](eye_levels e) { return std::abs(setup.rows[r] - 0.5 * (e.low + e.high) * c0); };
      std::size_t nearest = 0;
      for (std::size_t e = 1; e < setup.eyes.size(); ++e)
        if (distance(setup.eyes[e]) < distance(setup.eyes[nearest])) nearest = e;
      top.map.log10_ber[r * phases + i] = eyes[nearest].map.at(r, i);
    }
  }
  top.eyes = std::move(eyes);
  return top;
}

}  // namespace

std::vector<statistical_eye> eyes_of(const eye_setup& setup) {
  phase_sweep sweep = sweep_phases(setup);
  std::vector<statistical_eye> eyes;
  for (std::size_t e = 0; e < setup.eyes.size(); ++e) eyes.push_back(eye_from(setup, sweep, e));
  return eyes;
}

std::size_t smallest_eye(const std::vector<statistical_eye>& eyes) {
  auto lower = [](const statistical_eye& x, const statistical_eye& y) { return x.eye_height < y.eye_height; };
  return static_cast<std::size_t>(std::min_element(eyes.begin(), eyes.end(), lower) - eyes.begin());
}

}  // namespace statistical_eye_internal

statistical_eye compute_statistical_eye(const path_pulse& pulse, const statistical_eye_settings& settings) {
  statistical_eye_internal::check_inputs(pulse, settings);
  statistical_eye_internal::eye_setup setup = statistical_eye_internal::setup_of(pulse, settings);
  std::vector<statistical_eye> eyes = statistical_eye_internal::eyes_of(setup);
  if (eyes.size() == 1) return std::move(eyes.front());
  return statistical_eye_internal::with_every_eye(std::move(eyes), setup);
}

}  // namespace tapline::host
