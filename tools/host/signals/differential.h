#pragma once

#include <complex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/signals/passivity.h"
#include "tools/host/signals/touchstone.h"

namespace tapline::host {

// Which single-ended ports (1-based) carry the differential pair at each end.
struct port_map {
  int tx_p;
  int tx_n;
  int rx_p;
  int rx_n;
};

// Reads the text of --ports, "TXP,TXN,RXP,RXN": four different positive port
// numbers. Throws host_error (bad command line) for any other text.
port_map parse_port_map(std::string_view text);

// "TXP,TXN -> RXP,RXN", as the notes show a numbering.
std::string port_list(const port_map& ports);

// True when the file has every port the numbering names.
bool has_ports(const touchstone_data& data, const port_map& ports);

// The channel's transfer function from the transmitter to the receiver at
// the file's frequencies: SDD21 of a differential pair, or S21 of a 2-port.
struct channel_transfer {
  std::vector<double> hz;
  std::vector<std::complex<double>> h;
  std::optional<port_map> ports;  // empty for a 2-port's S21
  std::string description;        // e.g. "ports 1,3 -> 2,4 (1->2 and 3->4 thru, detected)"
  std::string path;
  std::vector<double> reference_ohms{};       // the file's, one per port (see touchstone_data)
  std::vector<std::string> notes{};           // the reader's, and where SDD21 came from
  std::vector<std::string> warnings;          // about the ports chosen and the network, one line each
  std::optional<passivity_figure> passivity;  // of the whole network, when it was measured
};

// SDD21 = (S[rp][tp] - S[rp][tn] - S[rn][tp] + S[rn][tn]) / 2 for the given
// ports, or for a 4-port without them the numbering whose thru paths are the
// stronger at the lowest frequencies: 1->2 and 3->4, or 1->3 and 2->4, of
// those whose |SDD21| there is above 0.5 (a thru; crosstalk is far below).
// A 2-port without ports gives S21. A file of mixed-mode data whose order
// holds the differential modes of both pairs gives its own SDD21 element.
// Throws host_error (bad input) for ports the file does not have, other
// port counts without ports, or a 4-port whose two numberings cannot be
// told apart or neither of which is a thru.
channel_transfer differential_transfer(const touchstone_data& data, const std::optional<port_map>& ports);

// -20 log10 |H| at hz, |H| interpolated linearly between the file's
// neighbouring frequencies; below the first frequency it is the first
// frequency's. Throws host_error (bad input) above the last frequency,
// where the file says nothing.
double insertion_loss_db(const channel_transfer& channel, double hz);

// -20 log10 |H| at each of the file's frequencies, for a loss plot.
std::vector<double> insertion_loss_curve(const channel_transfer& channel);

// |H| at the file's lowest frequency.
double dc_gain(const channel_transfer& channel);

}  // namespace tapline::host
