#include "tools/host/analysis/opening_ratio.h"

#include <algorithm>
#include <limits>

namespace tapline::host {

namespace {

double widest_opening(const statistical_eye& eye) {
  return *std::max_element(eye.opening_v.begin(), eye.opening_v.end());
}

}  // namespace

double level_spacing(const statistical_eye& eye) {
  return 2.0 * eye.amplitude * eye.main_cursor_v / (eye.symbols == modulation::pam4 ? 3.0 : 1.0);
}

double opening_ratio(const statistical_eye& eye) {
  if (eye.eyes.empty()) return widest_opening(eye) / level_spacing(eye);
  double smallest = std::numeric_limits<double>::infinity();
  for (const statistical_eye& each : eye.eyes) smallest = std::min(smallest, widest_opening(each));
  return smallest / level_spacing(eye);
}

}  // namespace tapline::host
