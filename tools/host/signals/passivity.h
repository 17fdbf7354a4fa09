#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tools/host/signals/touchstone.h"

namespace tapline::host {

// How far a network is from passive: the largest singular value of its S
// matrix over the file's frequencies (at most 1 for a passive network, up
// to the file's accuracy), and the first frequency where it is reached.
struct passivity_figure {
  double max_singular_value = 0.0;
  double at_hz = 0.0;
};

// The figure as the largest singular value at every frequency gives it;
// the eigen-solve is skipped where singular_value_bound shows that a
// frequency cannot reach the largest.
passivity_figure network_passivity(const touchstone_data& data);

// The largest singular value of S at the frequency of index f, by an
// eigen-solve of S^H S.
double largest_singular_value(const touchstone_data& data, std::size_t f);

// A cheap bound, at least largest_singular_value(data, f) as computed.
double singular_value_bound(const touchstone_data& data, std::size_t f);

// The warning for a network whose largest singular value is above
// 1 + 1e-3; empty otherwise.
std::string passivity_warning(const passivity_figure& figure, const std::string& path);

}  // namespace tapline::host
