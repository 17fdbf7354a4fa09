#pragma once

#include "tools/host/render/report_page.h"

namespace tapline::host {

// A small report of a made-up channel: its settings, figures and four
// pictures (insertion loss, pulse responses, statistical eyes wider than the
// page, a bathtub stacked over a linear plot), for the page's tests and the
// browser's.
report_contents sample_report_contents();

}  // namespace tapline::host
