#pragma once

#include <string>
#include <vector>

#include "tools/host/output/eye_figures.h"
#include "tools/host/output/svg_parts.h"

namespace tapline::host {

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

// An SVG picture of the eyes side by side: each a density plot of the
// waveform over two unit intervals centred on the eye, with time (UI) and
// voltage axes and the eye height and width drawn in.
svg::picture eye_diagram_picture(const std::vector<eye_panel>& panels, const std::string& caption);

// Writes the text to path; throws host_error (output failed) when it cannot.
void write_text_file(const std::string& path, const std::string& text);

// Throws host_error (output failed), as writing would, when path's folder
// does not exist or cannot be written: before a long run, not after it.
void check_writable(const std::string& path);

}  // namespace tapline::host
