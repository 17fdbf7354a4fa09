#pragma once

#include <string>
#include <vector>

#include "tools/host/analysis/eye_measure.h"

namespace tapline::host {

// One eye of the picture: the waveform, how it folds, and what was measured.
struct eye_panel {
  std::string title;
  eye_fold fold;
  eye_measurement eye;
};

// An SVG picture of the eyes side by side: each a density plot of the
// waveform over two unit intervals centred on the eye, with time (UI) and
// voltage axes and the eye height and width drawn in.
std::string eye_diagram_svg(const std::vector<eye_panel>& panels, const std::string& caption);

// Writes the text to path; throws host_error (output failed) when it cannot.
void write_text_file(const std::string& path, const std::string& text);

}  // namespace tapline::host
