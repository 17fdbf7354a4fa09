#pragma once

#include <functional>

#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/report/tune_report.h"

namespace tapline::host {

class channel_cache;

// How far the search has come, for a progress bar: tap sets judged by a
// statistical eye and those planned (a guess that grows as the search goes
// on), the best opening ratio so far and the seconds it expects to need
// still. Nothing the search finds depends on it.
struct search_progress {
  int judged = 0;
  int planned = 0;
  double best_ratio = 0.0;
  double seconds_left = 0.0;
};
using search_progress_callback = std::function<void(const search_progress&)>;

// Finds the float Model_Specific values that open the channel's statistical
// eye widest (tools/README.md, "Tuning the taps") and runs the link with them
// (showing its progress). A result whose eye stays shut is still returned,
// with eye_open false. The lanes come from the cache when one is given (see
// load_lanes). `searching` hears of the search's progress after each round.
// Throws host_error on bad input.
tune_report run_tune(const run_settings& options, const tune_settings& tune,
                     const progress_callback& progress, channel_cache* cache = nullptr,
                     const search_progress_callback& searching = {});

}  // namespace tapline::host
