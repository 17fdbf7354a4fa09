#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/signals/cascade.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/touchstone_cache.h"

namespace tapline::host {

// The channel of a run, whatever it was given as: the built-in backplane, a
// sampled impulse file, or a Touchstone file turned into its impulse
// response at the run's sample interval.
struct link_channel {
  std::string name;                          // "built-in" or the file
  std::vector<double> impulse;               // 1/s, one sample interval apart
  std::vector<std::string> notes;            // the ports chosen
  std::vector<std::string> warnings;         // what makes its figures doubtful, one line each
  std::optional<channel_response> response;  // a Touchstone file's, with its transfer function
};

// True for a Touchstone file: named .sNp or .ts, or starting (after
// comments) with an option line or a [Version] keyword.
bool is_touchstone_file(const std::string& path);

// True for a channel text whose every part (see channel_parts) is a
// Touchstone file: one file, or a cascade "a.s4p+b.s4p:1,3,2,4".
bool is_touchstone_channel(const std::string& text);

// ports: the --ports text for a 4-port, if given; Touchstone files come
// from `read`. Throws host_error (bad input) for a file that cannot be read
// or holds no samples.
link_channel load_channel(const std::optional<std::string>& path, const std::optional<std::string>& ports,
                          double bit_time, int samples_per_ui, double sample_interval,
                          const touchstone_reader& read = read_touchstone);

// A crosstalk channel: an aggressor's transmitter into our receiver, as a
// Touchstone file.
struct aggressor_channel {
  std::string name;                   // the file
  std::vector<double> impulse;        // 1/s, on the victim's time grid (see load_aggressors)
  std::vector<std::string> notes;     // the file, its ports, its span and start
  std::vector<std::string> warnings;  // as the channel's
  channel_response response;
};

// An --aggressor text, "FILE" or "FILE:TXP,TXN,RXP,RXN": the part after the
// last ':' is ports only when it reads as four numbers, so a path may itself
// hold ':'. Throws host_error (bad command line) for ports that are not four
// different positive numbers.
channel_part aggressor_part(const std::string& text);

// texts: each "FILE" or "FILE:TXP,TXN,RXP,RXN", as --aggressor gives them.
// Without ports an aggressor takes the victim's numbering: a crosstalk file
// has no strong thru path to detect one from. Each response is the
// coupling_response against the victim's. Afterwards the victim and every
// aggressor start at the earliest kept sample of any of them (leading zeros
// added, first_kept moved back), so sample i of every impulse is the same
// time. No aggressors leave the victim untouched. The files come from `read`. Throws host_error (bad
// command line) for a victim that is not Touchstone, an aggressor without
// ports against a cascade, or unreadable ports; (bad input) as the files'
// reading does, and for an aggressor without ports whose file lacks the
// victim's numbering.
std::vector<aggressor_channel> load_aggressors(const std::vector<std::string>& texts, link_channel& victim,
                                               double sample_interval,
                                               const touchstone_reader& read = read_touchstone);

}  // namespace tapline::host
