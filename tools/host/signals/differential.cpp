#include "tools/host/signals/differential.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/signals/mixed_mode.h"

namespace tapline::host {

namespace {

// The thru paths are judged at the lowest frequencies, where a channel's
// loss is small and its crosstalk smaller still.
constexpr std::size_t kDetectionFrequencies = 5;
// The |SDD21| there above which a path is a thru.
constexpr double kThruGain = 0.5;

std::complex<double> sdd21(const touchstone_data& data, std::size_t f, const port_map& p) {
  return 0.5 * (s_parameter(data, f, p.rx_p, p.tx_p) - s_parameter(data, f, p.rx_p, p.tx_n) -
                s_parameter(data, f, p.rx_n, p.tx_p) + s_parameter(data, f, p.rx_n, p.tx_n));
}

// Where a mixed-mode file holds SDD21 of a numbering: the element from the
// transmitter's differential mode to the receiver's, with the sign of the
// pairs' order in the file.
struct mixed_mode_element {
  std::size_t index;
  std::size_t matrix_size;
  double sign;
  std::string names;  // "D2,4 from D1,3"
};

std::string differential_name(const mixed_mode_port& port) {
  return "D" + std::to_string(port.p) + "," + std::to_string(port.n);
}

std::optional<mixed_mode_element> mixed_mode_sdd21(const touchstone_data& data, const port_map& p) {
  std::optional<differential_index> tx = find_differential_mode(data.mixed_mode_order, p.tx_p, p.tx_n);
  std::optional<differential_index> rx = find_differential_mode(data.mixed_mode_order, p.rx_p, p.rx_n);
  if (!tx || !rx) return std::nullopt;
  std::size_t n = data.mixed_mode_order.size();
  return mixed_mode_element{rx->index * n + tx->index, n * n, tx->sign * rx->sign,
                            differential_name(data.mixed_mode_order[rx->index]) + " from " +
                                differential_name(data.mixed_mode_order[tx->index])};
}

double thru_strength(const touchstone_data& data, int from_a, int to_a, int from_b, int to_b) {
  double sum = 0.0;
  for (std::size_t f = 0; f < std::min(kDetectionFrequencies, data.hz.size()); ++f)
    sum += std::abs(s_parameter(data, f, to_a, from_a)) + std::abs(s_parameter(data, f, to_b, from_b));
  return sum;
}

// A transfer of the file not yet filled with its values.
channel_transfer described(const std::optional<port_map>& ports, std::string description,
                           const touchstone_data& data) {
  channel_transfer channel;
  channel.ports = ports;
  channel.description = std::move(description);
  channel.path = data.path;
  return channel;
}

// |SDD21| of a numbering at the lowest frequencies, on average.
double low_band_gain(const touchstone_data& data, const port_map& ports) {
  std::size_t count = std::min(kDetectionFrequencies, data.hz.size());
  double sum = 0.0;
  for (std::size_t f = 0; f < count; ++f) sum += std::abs(sdd21(data, f, ports));
  return sum / static_cast<double>(count);
}

// The two usual numberings of a differential 4-port: 1->2 and 3->4 thru, or
// 1->3 and 2->4 thru. Only a numbering that passes most of the signal at
// the lowest frequencies is a thru: a crosstalk file has none, and any
// numbering picked from it would be a small coupling read as a channel.
channel_transfer detected_four_port(const touchstone_data& data) {
  constexpr port_map kStraight{1, 3, 2, 4}, kCrossed{1, 2, 3, 4};
  bool straight_thru = low_band_gain(data, kStraight) > kThruGain;
  bool crossed_thru = low_band_gain(data, kCrossed) > kThruGain;
  if (!straight_thru && !crossed_thru)
    throw host_error(exit_code::bad_input,
                     "'" + data.path + "' has no thru: |SDD21| at its lowest frequencies is at most " +
                         printed("%.2g", kThruGain) +
                         " for ports 1,3 -> 2,4 and for 1,2 -> 3,4 (a crosstalk file?); give --ports "
                         "TXP,TXN,RXP,RXN");
  double straight = thru_strength(data, 1, 2, 3, 4);
  double crossed = thru_strength(data, 1, 3, 2, 4);
  if (straight_thru && crossed_thru && straight == crossed)
    throw host_error(exit_code::bad_input, "cannot tell the thru ports of '" + data.path +
                                               "' (|S21|+|S43| equals |S31|+|S42| at the lowest frequencies);"
                                               " give --ports TXP,TXN,RXP,RXN");
  bool one_two = straight_thru && (!crossed_thru || straight > crossed);
  port_map ports = one_two ? kStraight : kCrossed;
  return described(ports,
                   "ports " + port_list(ports) +
                       (one_two ? " (1->2 and 3->4 thru, detected)" : " (1->3 and 2->4 thru, detected)"),
                   data);
}

std::string port_count(int ports) { return std::to_string(ports) + (ports == 1 ? " port" : " ports"); }

void check_ports_exist(const touchstone_data& data, const port_map& ports) {
  if (!has_ports(data, ports))
    throw host_error(exit_code::bad_input,
                     "--ports " + port_list(ports) + ": '" + data.path + "' has " + port_count(data.ports));
}

channel_transfer chosen_ports(const touchstone_data& data, const std::optional<port_map>& ports) {
  if (ports) {
    check_ports_exist(data, *ports);
    return described(ports, "ports " + port_list(*ports) + " (given)", data);
  }
  if (data.ports == 2) return described(std::nullopt, "S21 of a 2-port (1 -> 2)", data);
  if (data.ports == 4) return detected_four_port(data);
  // Fewer than four ports hold no differential pair that --ports could name.
  if (data.ports < 4)
    throw host_error(exit_code::bad_input, "'" + data.path + "' has " + port_count(data.ports) +
                                               ": a channel is a 2-port (S21) or has a differential pair "
                                               "(4 ports or more)");
  throw host_error(exit_code::bad_input, "'" + data.path + "' has " + std::to_string(data.ports) +
                                             " ports: say which carry the pair with --ports TXP,TXN,RXP,RXN");
}

}  // namespace

bool has_ports(const touchstone_data& data, const port_map& ports) {
  return std::max({ports.tx_p, ports.tx_n, ports.rx_p, ports.rx_n}) <= data.ports;
}

std::string port_list(const port_map& ports) {
  return std::to_string(ports.tx_p) + "," + std::to_string(ports.tx_n) + " -> " + std::to_string(ports.rx_p) +
         "," + std::to_string(ports.rx_n);
}

port_map parse_port_map(std::string_view text) {
  std::array<int, 4> numbers{};
  std::size_t count = 0;
  bool readable = true;
  for (std::size_t at = 0; readable && at <= text.size(); ++count) {
    std::size_t comma = std::min(text.find(',', at), text.size());
    std::optional<std::int64_t> number = read_integer(text.substr(at, comma - at));
    readable = count < numbers.size() && number && *number >= 1 && *number <= INT32_MAX;
    if (readable) numbers[count] = static_cast<int>(*number);
    at = comma + 1;
  }
  if (!readable || count != numbers.size())
    throw host_error(exit_code::bad_command_line,
                     "--ports wants four port numbers TXP,TXN,RXP,RXN, got '" + std::string(text) + "'");
  for (std::size_t i = 0; i < numbers.size(); ++i)
    if (std::count(numbers.begin(), numbers.end(), numbers[i]) > 1)
      throw host_error(exit_code::bad_command_line, "--ports names port " + std::to_string(numbers[i]) +
                                                        " twice in '" + std::string(text) + "'");
  return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

channel_transfer differential_transfer(const touchstone_data& data, const std::optional<port_map>& ports) {
  channel_transfer channel = chosen_ports(data, ports);
  channel.hz = data.hz;
  channel.reference_ohms = data.reference_ohms;
  channel.notes = data.notes;
  std::optional<mixed_mode_element> mixed;
  if (channel.ports) mixed = mixed_mode_sdd21(data, *channel.ports);
  if (mixed) channel.notes.push_back("SDD21 taken from the file's mixed-mode data (" + mixed->names + ")");
  channel.h.reserve(data.hz.size());
  for (std::size_t f = 0; f < data.hz.size(); ++f) {
    if (mixed)
      channel.h.push_back(mixed->sign * data.mixed_s[f * mixed->matrix_size + mixed->index]);
    else
      channel.h.push_back(channel.ports ? sdd21(data, f, *channel.ports) : s_parameter(data, f, 2, 1));
  }
  return channel;
}

double insertion_loss_db(const channel_transfer& channel, double hz) {
  if (hz > channel.hz.back())
    throw host_error(exit_code::bad_input, "'" + channel.path + "' has no insertion loss at " + hz_text(hz) +
                                               ", above its last frequency " + hz_text(channel.hz.back()));
  auto above = std::upper_bound(channel.hz.begin(), channel.hz.end(), hz);
  double magnitude = std::abs(channel.h.front());
  if (above == channel.hz.end()) {
    magnitude = std::abs(channel.h.back());
  } else if (above != channel.hz.begin()) {
    auto i = static_cast<std::size_t>(above - channel.hz.begin());
    double share = (hz - channel.hz[i - 1]) / (channel.hz[i] - channel.hz[i - 1]);
    magnitude = (1.0 - share) * std::abs(channel.h[i - 1]) + share * std::abs(channel.h[i]);
  }
  return -20.0 * std::log10(magnitude);
}

std::vector<double> insertion_loss_curve(const channel_transfer& channel) {
  std::vector<double> loss;
  loss.reserve(channel.h.size());
  for (const std::complex<double>& h : channel.h) loss.push_back(-20.0 * std::log10(std::abs(h)));
  return loss;
}

double dc_gain(const channel_transfer& channel) { return std::abs(channel.h.front()); }

}  // namespace tapline::host
