#pragma once

#include <vector>

#include "tools/host/output/statistical_figures.h"

namespace tapline::host {

// The pulse response of a path: its response to one UI at 1 V.
struct path_pulse {
  std::vector<double> samples;
  int samples_per_ui = 32;
  double sample_interval = 0.0;  // seconds
};

struct statistical_eye_settings {
  double amplitude = 0.5;     // NRZ at +-amplitude volts
  double noise_rms = 0.0;     // Gaussian noise at the eye, volts
  double ber = 1e-12;         // the target of eye height and width
  int bins_per_swing = 4096;  // voltage bins across 2 * amplitude * (the pulse's peak)
  int voltage_rows = 128;     // rows of the BER map, points of the vertical bathtub
  unsigned threads = 0;       // 0: one per hardware thread; the figures never depend on it
};

// The statistical eye of NRZ through the pulse response: at every sampling
// phase of the UI around the peak, the exact distribution of the received
// value (all ISI patterns equally likely, plus Gaussian noise), its inner
// edges at the contour BERs and at the target, the bathtubs and the BER map.
// The definitions are those of tools/README.md ("The statistical eye").
// Throws host_error (bad input) on an empty pulse, one whose largest sample
// is not positive, or settings out of range.
statistical_eye compute_statistical_eye(const path_pulse& pulse, const statistical_eye_settings& settings);

// The rms gain of a filter for white noise, from its response to a unit
// sample: sqrt(sum of h[n]^2).
double noise_gain(const std::vector<double>& unit_sample_response);

}  // namespace tapline::host
