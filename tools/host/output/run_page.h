#pragma once

#include <string>

#include "tools/host/output/channel_report.h"
#include "tools/host/output/run_report.h"
#include "tools/host/output/svg_parts.h"

namespace tapline::host {

// The pictures of tapline channel: the insertion loss with Nyquist marked
// and the pulse response with its cursors.
svg::picture channel_picture(const channel_report& report);

// The report page of a run: its settings and the model's parameter string,
// the table of figures, the channel's insertion loss (for a Touchstone
// channel), the pulse responses before and after the model, and the eye
// pictures the run drew.
std::string run_page(const run_report& report);

}  // namespace tapline::host
