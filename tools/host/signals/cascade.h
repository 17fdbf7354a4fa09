#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/signals/differential.h"
#include "tools/host/signals/touchstone.h"
#include "tools/host/signals/touchstone_cache.h"

namespace tapline::host {

// One file of a channel written as parts, "FILE" or "FILE:TXP,TXN,RXP,RXN".
struct channel_part {
  std::string path;
  std::optional<port_map> ports;  // empty: detected as for one file
};

// Splits the channel text at '+': "a.s4p+b.s4p:1,3,2,4". A text naming an
// existing file is that file whole (so a name holding '+' or ':' still
// works), and so is each part that exists as a file. Throws host_error (bad
// command line) for an empty part or unreadable ports.
std::vector<channel_part> channel_parts(const std::string& text);

// The parts cascaded in order, each a 4-port (or each a 2-port): every file
// is interpolated per S element (magnitude and unwrapped phase, linearly) on
// the union of the files' frequencies inside their shared range; each
// network's S matrix is reordered to (tx_p, tx_n, rx_p, rx_n), turned into
// transfer parameters with the input ports on one side and the output ports
// on the other, the T matrices multiplied and the product turned back into
// S. The result is numbered 1,2 in and 3,4 out (a 2-port: 1 in, 2 out).
// Throws host_error (bad input), naming the file and the frequency, for
// ranges that do not overlap, port counts that do not fit,
// and a transmission block that is singular (no transmission). The files
// come from `read`.
struct cascaded_network {
  touchstone_data data;
  std::vector<std::string> descriptions;  // per part: its file and the ports used
};
cascaded_network cascade_parts(const std::vector<channel_part>& parts,
                               const touchstone_reader& read = read_touchstone);

// The channel's transfer function for any channel text: one file as
// differential_transfer reads it (ports: --ports, or the part's own), or a
// cascade's SDD21 (S21 for 2-ports), with the whole network's passivity and
// the warnings for a network that is not passive and for given ports whose
// |H| at the lowest frequency is below 0.1. The files come from `read`.
channel_transfer channel_text_transfer(const std::string& text, const std::optional<port_map>& ports,
                                       const touchstone_reader& read = read_touchstone);

}  // namespace tapline::host
