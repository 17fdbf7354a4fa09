#include "tools/host/analysis/opening_ratio.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tapline::host {

namespace {

double widest_opening(const statistical_eye& eye) {
  return *std::max_element(eye.opening_v.begin(), eye.opening_v.end());
}

// The widest opening of the eye, or for PAM4 the smallest of its three eyes'.
double smallest_widest_opening(const statistical_eye& eye) {
  if (eye.eyes.empty()) return widest_opening(eye);
  double smallest = std::numeric_limits<double>::infinity();
  for (const statistical_eye& each : eye.eyes) smallest = std::min(smallest, widest_opening(each));
  return smallest;
}

// The level spacing the eye would have with this main cursor.
double spacing_at(const statistical_eye& eye, double main_cursor_v) {
  return 2.0 * eye.amplitude * main_cursor_v / (eye.symbols == modulation::pam4 ? 3.0 : 1.0);
}

}  // namespace

double level_spacing(const statistical_eye& eye) { return spacing_at(eye, eye.main_cursor_v); }

double opening_ratio(const statistical_eye& eye, double unequalised_peak_v) {
  double opening = smallest_widest_opening(eye);
  double smallest_main = kSmallestMainCursorShare * std::abs(unequalised_peak_v);
  if (eye.main_cursor_v > 0.0 && eye.main_cursor_v >= smallest_main) return opening / level_spacing(eye);
  return std::min(0.0, opening / spacing_at(eye, smallest_main)) - 1.0;
}

}  // namespace tapline::host
