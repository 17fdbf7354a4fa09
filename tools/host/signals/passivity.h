#pragma once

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

passivity_figure network_passivity(const touchstone_data& data);

// The warning for a network whose largest singular value is above
// 1 + 1e-3; empty otherwise.
std::string passivity_warning(const passivity_figure& figure, const std::string& path);

}  // namespace tapline::host
