#include "tools/host/tuning/tap_layout.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "tools/host/base/number_text.h"
#include "tools/host/tuning/feedback_stability.h"
#include "tools/host/tuning/tap_search.h"

namespace tapline::host {

namespace {

constexpr int kLongestDelay = 64;
constexpr double kStartPoleRadius = 0.9;  // the starts' feedback poles lie inside it
constexpr double kFeedbackShrink = 0.9;   // each shrinking step of the feedback taps

using delayed_leaf = std::pair<int, int>;  // (delay, leaf index)

// The leaves' indices in the order of their delays; gapless when the delays
// run first, first + 1, ... without a hole.
std::vector<int> by_delay(std::vector<delayed_leaf> leaves, int first, bool& gapless) {
  std::sort(leaves.begin(), leaves.end());
  std::vector<int> indices;
  for (std::size_t k = 0; k < leaves.size(); ++k) {
    gapless &= leaves[k].first == first + static_cast<int>(k);
    indices.push_back(leaves[k].second);
  }
  return indices;
}

}  // namespace

std::optional<int> tap_delay(const std::string& name) {
  if (name.rfind("tap", 0) != 0) return std::nullopt;
  std::optional<std::int64_t> delay = read_integer(name.substr(3));
  if (!delay || *delay < 0 || *delay > kLongestDelay) return std::nullopt;
  return static_cast<int>(*delay);
}

tap_layout layout_of(const std::vector<std::string>& paths) {
  std::vector<delayed_leaf> fwd, bwd;
  for (int i = 0; i < static_cast<int>(paths.size()); ++i) {
    std::size_t dot = paths[i].find('.');
    std::string branch = paths[i].substr(0, dot);
    std::optional<int> delay = dot == std::string::npos ? std::nullopt : tap_delay(paths[i].substr(dot + 1));
    if (delay && branch == "fwd") fwd.emplace_back(*delay, i);
    if (delay && branch == "bwd") bwd.emplace_back(*delay, i);
  }
  tap_layout layout;
  layout.complete = !fwd.empty();
  layout.fwd = by_delay(std::move(fwd), 0, layout.complete);
  layout.bwd = by_delay(std::move(bwd), 1, layout.complete);
  return layout;
}

equalizer_taps taps_of(const tap_layout& layout, const std::vector<double>& values) {
  equalizer_taps taps;
  for (int leaf : layout.fwd) taps.fwd.push_back(values[leaf]);
  for (int leaf : layout.bwd) taps.bwd.push_back(values[leaf]);
  return taps;
}

double feedback_pole_radius(const tap_layout& layout, const std::vector<double>& values) {
  if (!layout.complete) return 0.0;
  return feedback_root_radius(taps_of(layout, values).bwd);
}

std::vector<double> leaf_values_of(equalizer_taps taps, const tap_layout& layout,
                                   const std::vector<leaf_range>& leaves) {
  double scale = 1.0;
  for (std::size_t k = 0; k < taps.fwd.size(); ++k) {
    const leaf_range& leaf = leaves[layout.fwd[k]];
    double v = taps.fwd[k];
    if (v > leaf.upper && v > 0.0) scale = std::min(scale, leaf.upper / v);
    if (v < leaf.lower && v < 0.0) scale = std::min(scale, leaf.lower / v);
  }
  for (double& v : taps.fwd) v *= scale;
  while (feedback_root_radius(taps.bwd) >= kStartPoleRadius)
    for (double& b : taps.bwd) b *= kFeedbackShrink;
  std::vector<double> values;
  for (const leaf_range& leaf : leaves) values.push_back(leaf.value);
  for (std::size_t k = 0; k < taps.fwd.size(); ++k) values[layout.fwd[k]] = taps.fwd[k];
  for (std::size_t j = 0; j < taps.bwd.size(); ++j) values[layout.bwd[j]] = taps.bwd[j];
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = leaves[i].free ? std::clamp(values[i], leaves[i].lower, leaves[i].upper) : leaves[i].value;
  return values;
}

std::vector<std::vector<double>> drawn_tap_sets(const tap_layout& layout,
                                                const std::vector<leaf_range>& leaves, int count,
                                                std::uint64_t seed) {
  fixed_sequence sequence(seed);
  auto drawn = [&](int leaf) {
    const leaf_range& range = leaves[leaf];
    return range.lower + 0.5 * (sequence.next_signed() + 1.0) * (range.upper - range.lower);
  };
  std::vector<std::vector<double>> sets;
  for (int i = 0; i < count; ++i) {
    equalizer_taps taps;
    for (int leaf : layout.fwd) taps.fwd.push_back(drawn(leaf));
    for (int leaf : layout.bwd) taps.bwd.push_back(drawn(leaf));
    sets.push_back(leaf_values_of(taps, layout, leaves));
  }
  return sets;
}

}  // namespace tapline::host
