#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/signals/channel_response.h"

namespace tapline::host {

// The channel of a run, whatever it was given as: the built-in backplane, a
// sampled impulse file, or a Touchstone file turned into its impulse
// response at the run's sample interval.
struct link_channel {
  std::string name;                          // "built-in" or the file
  std::vector<double> impulse;               // 1/s, one sample interval apart
  std::vector<std::string> notes;            // the ports chosen, a response that has not decayed
  std::optional<channel_response> response;  // a Touchstone file's, with its transfer function
};

// True for a Touchstone file: named .sNp or .ts, or starting (after
// comments) with an option line or a [Version] keyword.
bool is_touchstone_file(const std::string& path);

// True for a channel text whose every part (see channel_parts) is a
// Touchstone file: one file, or a cascade "a.s4p+b.s4p:1,3,2,4".
bool is_touchstone_channel(const std::string& text);

// ports: the --ports text for a 4-port, if given. Throws host_error (bad
// input) for a file that cannot be read or holds no samples.
link_channel load_channel(const std::optional<std::string>& path, const std::optional<std::string>& ports,
                          double bit_time, int samples_per_ui, double sample_interval);

}  // namespace tapline::host
