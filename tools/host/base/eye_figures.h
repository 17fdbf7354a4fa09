#pragma once

#include <string>
#include <vector>

#include <cstdint>

namespace tapline::host {

// The eye of an NRZ waveform, measured without knowing the bits sent:
// - the centre is the sampling phase with the largest mean distance from
//   the threshold, the threshold being the waveform's mean;
// - each UI's bit is the side of the threshold its centre sample lies on;
// - the opening at a phase is the lowest sample of the ones minus the
//   highest sample of the zeros at that phase, the bits staying those
//   decided at the centre;
// - eye height is the opening at the centre; eye width is the run of
//   phases around the centre where the opening stays above zero, in UI.
// A closed eye therefore measures a height near zero and a width of a
// sample or two.
// A PAM4 waveform opens three eyes, each measured the same way between two
// adjacent levels: the centre is found as for NRZ; the thresholds are the
// mean and the means of the centre samples above and below it; each UI's
// level is decided at the centre by all three; eye e's edges are the lowest
// samples of level e + 1 and the highest of level e ("ones" and "zeros"
// below).
struct eye_measurement {
  double threshold = 0.0;
  int centre_phase = 0;       // samples after the start of a UI
  double eye_height = 0.0;    // volts
  double lowest_one = 0.0;    // the eye's upper inner edge at the centre
  double highest_zero = 0.0;  // the eye's lower inner edge at the centre
  int open_before = 0;        // open phases before the centre, in samples
  int open_after = 0;         // open phases after the centre, in samples
  double eye_width_ui = 0.0;
  std::int64_t unit_intervals = 0;  // UIs measured
};

// The density grid of an eye diagram: two UI across, centred on the eye.
inline constexpr int kEyeColumns = 220;
inline constexpr int kEyeRows = 150;

// One eye diagram of the picture: how often the traces cross each cell of
// the grid (kEyeRows rows of kEyeColumns, the top row first), the voltage
// span of the grid, and the eyes measured (NRZ's one, PAM4's three).
struct eye_panel {
  std::string title;
  std::vector<int> density;
  double lowest_v = 0.0;
  double highest_v = 0.0;
  int samples_per_ui = 1;
  std::vector<eye_measurement> eyes;
};

}  // namespace tapline::host
