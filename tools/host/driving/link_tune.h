#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/report/link_tune_report.h"

namespace tapline::host {

class channel_cache;

// A setting as the options that give it, in force on `options`.
run_settings with_setting(const run_settings& options, const link_setting& setting);

// The settings of tune.grid (Tx when tune_tx, CTLE gains when tune_ctle),
// every one ranked by the figure of merit of tools/README.md ("Tuning the
// whole link"), best first; ties keep the grid's order, so the ranking is
// the same for any thread count.
std::vector<link_setting> ranked_link_settings(const run_settings& options, const tune_settings& tune,
                                               channel_cache* cache = nullptr);

// Ranks the grid, tunes the model's taps (run_tune) for the best few, and
// keeps the one whose tuned eye is the highest in volts at the BER (the
// first of equal ones). Throws host_error as
// run_tune does.
link_tune_report run_link_tune(const run_settings& options, const tune_settings& tune,
                               const progress_callback& progress, channel_cache* cache = nullptr);

// The options of the link block a tuned .ami carries in a comment, and
// reads back: "| tapline link: --tx-ffe ... --tx-ffe-main 3 --ctle ...".
inline constexpr const char* kLinkCommentStart = "| tapline link:";
std::string link_comment(const std::vector<std::string>& link_options);

// The words after kLinkCommentStart in a .ami text; empty when it has none.
std::vector<std::string> link_comment_words(const std::string& text);

}  // namespace tapline::host
