#pragma once

#include <string>
#include <vector>

#include "tools/host/base/eye_figures.h"
#include "tools/host/render/svg_parts.h"

namespace tapline::host {

// An SVG picture of the eyes side by side: each a density plot of the
// waveform over two unit intervals centred on the eye, with time (UI) and
// voltage axes and the eye height and width drawn in.
svg::picture eye_diagram_picture(const std::vector<eye_panel>& panels, const std::string& caption);

}  // namespace tapline::host
