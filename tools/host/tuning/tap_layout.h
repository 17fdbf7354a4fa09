#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/tuning/cursor_equalizer.h"

namespace tapline::host {

// A float parameter as the tap maths sees it: where it starts, its Range,
// and whether the search may move it (a held one keeps its value).
struct leaf_range {
  double value = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  bool free = true;
};

// Which leaves are the taps of a symbol-spaced equaliser: fwd.tapK at delay
// K UI and bwd.tapJ at delay J; complete when both run without gaps.
struct tap_layout {
  std::vector<int> fwd;  // leaf index by delay 0, 1, ...
  std::vector<int> bwd;  // leaf index by delay 1, 2, ...
  bool complete = false;
};

// The delay K of a leaf named tapK, K from 0 to 64; none for any other name.
std::optional<int> tap_delay(const std::string& name);

// The layout of the leaves with these paths (below Model_Specific, with
// dots: fwd.tap1); leaves of other names are no taps.
tap_layout layout_of(const std::vector<std::string>& paths);

// The largest feedback pole of a tap set given as leaf values; 0 when the
// layout is not complete, as no recursive filter is known then.
double feedback_pole_radius(const tap_layout& layout, const std::vector<double>& values);

// The equaliser's taps of a tap set given as leaf values (complete layouts).
equalizer_taps taps_of(const tap_layout& layout, const std::vector<double>& values);

// A least-squares tap set as leaf values: the feed-forward taps scaled into
// their Ranges (a gain leaves the opening ratio as it is), the feedback taps
// shrunk until their poles lie well inside the stability margin, every free
// leaf clamped into its Range and every held one at its value.
std::vector<double> leaf_values_of(equalizer_taps taps, const tap_layout& layout,
                                   const std::vector<leaf_range>& leaves);

// `count` tap sets drawn evenly over the taps' Ranges from a fixed seed (the
// same ones on every platform), as leaf_values_of fits them: the feedback
// taps shrunk inside the starts' pole radius.
std::vector<std::vector<double>> drawn_tap_sets(const tap_layout& layout,
                                                const std::vector<leaf_range>& leaves, int count,
                                                std::uint64_t seed);

}  // namespace tapline::host
