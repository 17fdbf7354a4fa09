#pragma once

#include <string>

#include "tools/host/render/svg_parts.h"
#include "tools/host/report/channel_report.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

// The pictures of tapline channel: the insertion loss with Nyquist marked
// and the pulse response with its cursors.
svg::picture channel_picture(const channel_report& report);

// The report page of a run: its settings and the model's parameter string,
// the table of figures, the channel's insertion loss (for a Touchstone
// channel), the pulse responses before and after the model, and the eye
// pictures the run drew.
// The eye diagrams of the run and its statistical eyes, each under a
// caption naming its conditions; empty pictures when the run kept no eye
// panels.
svg::picture run_eye_picture(const run_report& report);
svg::picture run_statistical_picture(const run_report& report);

// The run's .svg file: both pictures, one above the other.
std::string run_svg(const run_report& report);

std::string run_page(const run_report& report);

}  // namespace tapline::host
