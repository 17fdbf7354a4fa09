#include "tools/host/analysis/statistical_eye.h"

#include <cmath>

namespace tapline::host {

double noise_gain(const std::vector<double>& unit_sample_response) {
  double sum = 0.0;
  for (double h : unit_sample_response) sum += h * h;
  return std::sqrt(sum);
}

}  // namespace tapline::host
