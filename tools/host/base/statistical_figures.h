#pragma once

#include <vector>

#include "tools/host/base/modulation.h"

namespace tapline::host {

// The figures of a statistical eye: plain numbers, filled by the analysis
// (analysis/statistical_eye.h) and drawn by render/statistical_eye_svg.h.
// Phases are in UI from the pulse peak, voltages in volts at the eye, BERs
// are probabilities floored at 1e-300 (so their logarithm stays finite).

// The inner edges of the eye at one BER, one entry per sampling phase:
// upper_v is the v with P(y < v | +A) = ber, lower_v the v with
// P(y > v | -A) = ber (for a PAM4 eye between levels L < L', given L' and
// L). They cross (upper below lower) where the eye is shut.
struct ber_contour {
  double ber = 0.0;
  std::vector<double> phase_ui;
  std::vector<double> upper_v;
  std::vector<double> lower_v;
  bool operator==(const ber_contour&) const = default;
};

// The BER of deciding at the eye's mid-point threshold (NRZ: 0), against the
// sampling phase.
struct phase_bathtub {
  std::vector<double> phase_ui;
  std::vector<double> ber;
  bool operator==(const phase_bathtub&) const = default;
};

// The BER of deciding at the best phase, against the threshold.
struct voltage_bathtub {
  std::vector<double> v;
  std::vector<double> ber;
  bool operator==(const voltage_bathtub&) const = default;
};

// log10 of the BER of deciding with threshold v at phase phi, over a grid:
// rows follow voltage_v (ascending), columns follow phase_ui.
struct ber_map {
  std::vector<double> phase_ui;
  std::vector<double> voltage_v;
  std::vector<double> log10_ber;  // row-major: voltage_v.size() rows of phase_ui.size()
  double at(std::size_t row, std::size_t column) const { return log10_ber[row * phase_ui.size() + column]; }
  bool operator==(const ber_map&) const = default;
};

// One eye, or for PAM4 the smallest of the three (with `eyes` holding all of
// them and `map` covering all four levels).
struct statistical_eye {
  double ber = 0.0;        // the target of eye height and width
  double noise_rms = 0.0;  // volts at the eye
  double amplitude = 0.0;  // the outer levels: NRZ at +-amplitude volts, PAM4 also at +-amplitude/3
  modulation symbols = modulation::nrz;
  double rj_ui = 0.0, dj_ui = 0.0;  // the sampling jitter: random (rms) and dual-Dirac deterministic, UI
  double bin_v = 0.0;               // the voltage grid's bin
  int samples_per_ui = 1;
  int best_phase_index = 0;  // samples from the pulse peak
  double best_phase_ui = 0.0;
  double main_cursor_v = 0.0;  // c0 at the best phase: the pulse's value there (volts for the 1 V pulse)
  double eye_height = 0.0;     // the opening at the best phase and target BER, 0 when shut
  double eye_width_ui = 0.0;   // the run of open phases around the best phase
  double eye_width_s = 0.0;
  double worst_case_eye_height = 0.0;  // (L'-L) c0 - 2A sum |ck| (ISI and crosstalk) at the best phase;
                                       // negative when shut
  double threshold_v = 0.0;            // this eye's mid-point threshold at the best phase (NRZ: 0)
  double ser = 0.0;                    // this eye's symbol error ratio at its best threshold, best phase
  double eye_height_without_crosstalk = 0.0;  // the same eye computed without aggressors
  std::vector<double> peak_crosstalk_v;       // one per aggressor: A sum |xk| at the best phase
  std::vector<double> phase_ui;               // every sample of the UI
  std::vector<double> opening_v;              // upper minus lower edge at the target BER, per phase
  std::vector<ber_contour> contours;          // from the highest BER (widest) to the lowest
  phase_bathtub bathtub;
  voltage_bathtub vertical_bathtub;
  ber_map map;
  std::vector<statistical_eye> eyes;  // PAM4: the three eyes, lowest first, each a whole eye; empty for NRZ
  bool operator==(const statistical_eye&) const = default;
};

}  // namespace tapline::host
