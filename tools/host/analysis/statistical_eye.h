#pragma once

#include <cstddef>
#include <vector>

#include "tools/host/base/modulation.h"
#include "tools/host/base/statistical_figures.h"

namespace tapline::host {

// The pulse response of a path: its response to one UI at 1 V.
struct path_pulse {
  std::vector<double> samples;
  int samples_per_ui = 32;
  double sample_interval = 0.0;  // seconds
};

// A neighbouring lane's pulse at our receiver (its response to one of its UIs at 1 V), sampled on the
// victim's time grid and time origin: samples[i] is at the same time as the victim pulse's samples[i].
// Its symbols start `shift` samples (0 .. samples_per_ui-1) after the victim's.
struct aggressor_pulse {
  std::vector<double> samples;
  int shift = 0;
};

struct statistical_eye_settings {
  double amplitude = 0.5;     // the outer levels, volts: NRZ at +-amplitude, PAM4 also at +-amplitude/3
  double noise_rms = 0.0;     // Gaussian noise at the eye, volts
  double ber = 1e-12;         // the target of eye height and width
  int bins_per_swing = 4096;  // voltage bins across 2 * amplitude * (the pulse's peak)
  int voltage_rows = 128;     // rows of the BER map, points of the vertical bathtub
  unsigned threads = 0;       // 0: one per hardware thread; the figures never depend on it
  modulation symbols = modulation::nrz;  // PAM4: levels -A, -A/3, +A/3, +A
  double rj_ui = 0.0;                    // random jitter of the sampling instant: Gaussian, rms, in UI
  double dj_ui =
      0.0;  // deterministic jitter, dual Dirac: the instant moves by +-dj/2 (UI), each half the time
  // Crosstalk: each aggressor's symbols use the victim's modulation, independent of the victim's and of
  // each other's.
  std::vector<aggressor_pulse> aggressors;
  // The edges at the target BER only, and no contours at the others: for a
  // search that reads only the height, the width and the openings, which
  // come out the same to the bit (each BER's edges are solved on their own).
  bool target_ber_only = false;
  // false: eye_height_without_crosstalk is left at 0, and the distributions
  // without the aggressors are not built (for a search that does not read it).
  bool height_without_crosstalk = true;
};

// The statistical eye of NRZ or PAM4 through the pulse response: at every
// sampling phase of the UI around the peak, the exact distribution of the
// received value (all ISI and crosstalk patterns equally likely, plus
// Gaussian noise, mixed over the sampling jitter), its inner edges at the
// contour BERs and at the target, the bathtubs and the BER map; for PAM4 the
// same for each of the three eyes. The definitions are those of
// tools/README.md ("The statistical eye"). Throws host_error (bad input) on
// an empty pulse, one whose largest sample is not positive, or settings out
// of range.
// Its layers, file by file: analysis/statistical_eye_internal.h.
statistical_eye compute_statistical_eye(const path_pulse& pulse, const statistical_eye_settings& settings);

// For each aggressor alone (the others left out), the shift (0 ..
// samples_per_ui-1) that leaves the smallest eye height (for PAM4 the
// smallest of the three eyes) at the best phase of the eye without any;
// ties go to the smallest shift. The aggressors' own shifts are ignored.
// Throws host_error (bad input) as compute_statistical_eye does.
std::vector<int> worst_aggressor_shifts(const path_pulse& pulse, const statistical_eye_settings& settings);

// The rms gain of a filter for white noise, from its response to a unit
// sample: sqrt(sum of h[n]^2).
double noise_gain(const std::vector<double>& unit_sample_response);

}  // namespace tapline::host
