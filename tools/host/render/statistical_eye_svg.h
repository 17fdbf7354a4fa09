#pragma once

#include <string>
#include <vector>

#include "tools/host/base/statistical_figures.h"
#include "tools/host/render/svg_parts.h"

namespace tapline::host {

// One statistical eye of the picture, e.g. before or after the equaliser.
struct statistical_eye_panel {
  std::string title;
  const statistical_eye* eye = nullptr;
};

// The eyes side by side, each as a colour map of log10 BER over sampling
// phase (UI) and threshold (V) with the BER contours drawn and labelled, the
// vertical bathtub beside it (sharing the voltage axis), the bathtub over
// phase beneath it (sharing the phase axis), both on a log BER axis down to
// 1e-18, and the eye height and width at the target BER written below.
// svg::element and svg::document make it an inline element or a file.
svg::picture statistical_eye_picture(const std::vector<statistical_eye_panel>& panels,
                                     const std::string& caption);

}  // namespace tapline::host
