#include "tools/host/signals/cascade.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>

#include <Eigen/Dense>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/signals/reference_impedance.h"

namespace tapline::host {

namespace {

using matrix = Eigen::MatrixXcd;

// Frequencies closer than this (relative) are one point of the grid: a
// near-duplicate would shrink the smallest step and blow up the FFT.
constexpr double kSameFrequency = 1e-9;
// |det| of a transmission block below this is no transmission at all.
constexpr double kSingularDeterminant = 1e-20;

bool is_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// "FILE:TXP,TXN,RXP,RXN" unless the whole text is a file.
channel_part part_named(const std::string& text) {
  std::size_t colon = text.rfind(':');
  if (is_file(text) || colon == std::string::npos) return {text, std::nullopt};
  return {text.substr(0, colon), parse_port_map(std::string_view(text).substr(colon + 1))};
}

// Whether the text, less any ":ports" (which hold no '+'), names an existing file.
bool names_a_file(const std::string& text) {
  std::size_t colon = text.rfind(':');
  bool ports_suffix = colon != std::string::npos && text.find('+', colon) == std::string::npos;
  return is_file(text) || (ports_suffix && is_file(text.substr(0, colon)));
}

std::string joined(const std::vector<std::string>& pieces, std::size_t first, std::size_t last) {
  std::string text = pieces[first];
  for (std::size_t i = first + 1; i <= last; ++i) text += "+" + pieces[i];
  return text;
}

// A network read for the cascade: its S matrix reordered to (tx_p, tx_n,
// rx_p, rx_n), or (1, 2) for a 2-port.
struct oriented_network {
  touchstone_data data;
  std::vector<int> order;  // 1-based file ports, input side first
  std::string description;
};

oriented_network oriented(const channel_part& part, const touchstone_reader& read) {
  oriented_network network{read(part.path), {}, {}};
  channel_transfer transfer = differential_transfer(network.data, part.ports);
  network.description = part.path + " " + transfer.description;
  if (transfer.ports)
    network.order = {transfer.ports->tx_p, transfer.ports->tx_n, transfer.ports->rx_p, transfer.ports->rx_n};
  else
    network.order = {1, 2};
  return network;
}

void check_parts_fit(const std::vector<oriented_network>& networks) {
  const oriented_network& first = networks.front();
  for (const oriented_network& network : networks) {
    if (network.order.size() != first.order.size())
      throw host_error(exit_code::bad_input,
                       "'" + network.data.path + "' is a " + std::to_string(network.order.size()) +
                           "-port network and '" + first.data.path + "' a " +
                           std::to_string(first.order.size()) +
                           "-port one: a cascade joins parts with the same number of ports");
  }
}

// The union of the files' frequencies inside the range they all cover.
std::vector<double> common_grid(const std::vector<oriented_network>& networks) {
  auto starts_last = std::max_element(networks.begin(), networks.end(), [](const auto& a, const auto& b) {
    return a.data.hz.front() < b.data.hz.front();
  });
  auto ends_first = std::min_element(networks.begin(), networks.end(), [](const auto& a, const auto& b) {
    return a.data.hz.back() < b.data.hz.back();
  });
  double low = starts_last->data.hz.front(), high = ends_first->data.hz.back();
  if (!(low < high))
    throw host_error(exit_code::bad_input, "'" + starts_last->data.path + "' starts at " + hz_text(low) +
                                               ", not below the last frequency " + hz_text(high) + " of '" +
                                               ends_first->data.path +
                                               "': their frequency ranges do not overlap");
  std::vector<double> every;
  for (const oriented_network& network : networks)
    for (double hz : network.data.hz)
      if (hz >= low && hz <= high) every.push_back(hz);
  std::sort(every.begin(), every.end());
  std::vector<double> grid;
  for (double hz : every)
    if (grid.empty() || hz - grid.back() > kSameFrequency * std::max(hz, 1.0)) grid.push_back(hz);
  return grid;
}

// One S element along a file's frequencies, as magnitude and unwrapped phase.
struct element_track {
  std::vector<double> magnitude;
  std::vector<double> phase;
};

element_track track_of(const touchstone_data& data, int i, int j) {
  element_track track;
  double phase = 0.0;
  for (std::size_t f = 0; f < data.hz.size(); ++f) {
    std::complex<double> value = s_parameter(data, f, i, j);
    phase =
        f == 0 ? std::arg(value) : phase + std::remainder(std::arg(value) - phase, 2.0 * std::numbers::pi);
    track.magnitude.push_back(std::abs(value));
    track.phase.push_back(phase);
  }
  return track;
}

// The network's reordered S matrix at each grid frequency, each element
// interpolated linearly in magnitude and unwrapped phase.
std::vector<matrix> resampled(const oriented_network& network, const std::vector<double>& grid) {
  auto n = static_cast<Eigen::Index>(network.order.size());
  std::vector<matrix> s(grid.size(), matrix(n, n));
  const std::vector<double>& hz = network.data.hz;
  for (Eigen::Index r = 0; r < n; ++r)
    for (Eigen::Index c = 0; c < n; ++c) {
      element_track track = track_of(network.data, network.order[r], network.order[c]);
      std::size_t below = 0;
      for (std::size_t g = 0; g < grid.size(); ++g) {
        while (below + 2 < hz.size() && hz[below + 1] < grid[g]) ++below;
        double share = std::clamp((grid[g] - hz[below]) / (hz[below + 1] - hz[below]), 0.0, 1.0);
        double magnitude =
            track.magnitude[below] + share * (track.magnitude[below + 1] - track.magnitude[below]);
        double phase = track.phase[below] + share * (track.phase[below + 1] - track.phase[below]);
        s[g](r, c) = std::polar(magnitude, phase);
      }
    }
  return s;
}

[[noreturn]] void no_transmission(const std::string& name, double hz) {
  throw host_error(exit_code::bad_input, "'" + name + "' has no transmission at " + hz_text(hz) +
                                             " (its transfer matrix is singular): it cannot be cascaded");
}

// The four square blocks of a matrix: side 1 to side 1, 2 to 1, 1 to 2, 2 to 2.
std::array<matrix, 4> quarters(const matrix& whole) {
  Eigen::Index m = whole.rows() / 2;
  return {whole.topLeftCorner(m, m), whole.topRightCorner(m, m), whole.bottomLeftCorner(m, m),
          whole.bottomRightCorner(m, m)};
}

const matrix& invertible(const matrix& block, const std::string& name, double hz) {
  if (std::abs(block.determinant()) < kSingularDeterminant) no_transmission(name, hz);
  return block;
}

// With a the incident and b the reflected waves, side 1 the input ports and
// side 2 the output ports: (a1, b1) = T (b2, a2), so that T of a chain is
// the product of the parts' T in order.
matrix transfer_parameters(const matrix& s, const std::string& name, double hz) {
  auto [s11, s12, s21, s22] = quarters(s);
  matrix inverse = invertible(s21, name, hz).inverse();
  matrix t(s.rows(), s.cols());
  t << inverse, -inverse * s22, s11 * inverse, s12 - s11 * inverse * s22;
  return t;
}

matrix scattering_parameters(const matrix& t, const std::string& name, double hz) {
  auto [t11, t12, t21, t22] = quarters(t);
  matrix s21 = invertible(t11, name, hz).inverse();
  matrix s(t.rows(), t.cols());
  s << t21 * s21, t22 - t21 * s21 * t12, s21, -s21 * t12;
  return s;
}

std::string cascade_name(const std::vector<channel_part>& parts) {
  std::string name;
  for (const channel_part& part : parts) name += (name.empty() ? "" : "+") + part.path;
  return name;
}

}  // namespace

std::vector<channel_part> channel_parts(const std::string& text) {
  if (is_file(text)) return {{text, std::nullopt}};
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t plus = std::min(text.find('+', at), text.size());
    pieces.push_back(text.substr(at, plus - at));
    at = plus + 1;
  }
  std::vector<channel_part> parts;
  for (std::size_t first = 0; first < pieces.size();) {
    // The longest run of pieces that names a file is one part.
    std::size_t last = pieces.size() - 1;
    while (last > first && !names_a_file(joined(pieces, first, last))) --last;
    std::string part = joined(pieces, first, last);
    if (part.empty())
      throw host_error(exit_code::bad_command_line, "the channel '" + text + "' has an empty part");
    parts.push_back(part_named(part));
    first = last + 1;
  }
  return parts;
}

cascaded_network cascade_parts(const std::vector<channel_part>& parts, const touchstone_reader& read) {
  std::vector<oriented_network> networks;
  for (const channel_part& part : parts) networks.push_back(oriented(part, read));
  cascaded_network cascade;
  for (const oriented_network& network : networks) cascade.descriptions.push_back(network.description);
  check_parts_fit(networks);
  std::vector<double> grid = common_grid(networks);
  std::vector<std::vector<matrix>> resampled_s;
  for (const oriented_network& network : networks) resampled_s.push_back(resampled(network, grid));
  auto n = static_cast<int>(networks.front().order.size());
  touchstone_data& result = cascade.data;
  // Every file was read at 50 ohms per port, so the cascade is too.
  result = {
      n, grid, {}, std::vector<double>(static_cast<std::size_t>(n), kReferenceOhms), cascade_name(parts)};
  result.s.reserve(grid.size() * static_cast<std::size_t>(n * n));
  for (std::size_t g = 0; g < grid.size(); ++g) {
    matrix chain = matrix::Identity(n, n);
    for (std::size_t k = 0; k < networks.size(); ++k)
      chain = chain * transfer_parameters(resampled_s[k][g], networks[k].data.path, grid[g]);
    matrix s = scattering_parameters(chain, result.path, grid[g]);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) result.s.push_back(s(i, j));
  }
  return cascade;
}

namespace {

// The file's largest singular value in the table, and a warning beside it
// when the network is not passive.
void measure_passivity(channel_transfer& transfer, const touchstone_data& data) {
  transfer.passivity = network_passivity(data);
  std::string warning = passivity_warning(*transfer.passivity, transfer.path);
  if (!warning.empty()) transfer.warnings.push_back(warning);
}

// Ports given for a path that passes almost nothing at DC are likely not
// the thru: the eye and cursors of a coupling would be read as a channel's.
void check_given_ports_pass(channel_transfer& transfer) {
  constexpr double kLeastThruGain = 0.1;
  double gain = dc_gain(transfer);
  if (gain < kLeastThruGain)
    transfer.warnings.push_back("ports " + port_list(*transfer.ports) + " of '" + transfer.path + "' pass " +
                                printed("%.2g", gain) + " at " + hz_text(transfer.hz.front()) + ", below " +
                                printed("%.2g", kLeastThruGain) +
                                ": is that the thru? (--ports TXP,TXN,RXP,RXN)");
}

}  // namespace

channel_transfer channel_text_transfer(const std::string& text, const std::optional<port_map>& ports,
                                       const touchstone_reader& read) {
  std::vector<channel_part> parts = channel_parts(text);
  if (parts.size() == 1) {
    if (ports && parts[0].ports)
      throw host_error(exit_code::bad_command_line,
                       "--ports and '" + text + "' both give the channel's ports");
    std::optional<port_map> given = ports ? ports : parts[0].ports;
    touchstone_data data = read(parts[0].path);
    channel_transfer transfer = differential_transfer(data, given);
    if (given) check_given_ports_pass(transfer);
    measure_passivity(transfer, data);
    return transfer;
  }
  if (ports)
    throw host_error(exit_code::bad_command_line,
                     "--ports is for one file; give each part's ports as FILE:TXP,TXN,RXP,RXN");
  cascaded_network cascade = cascade_parts(parts, read);
  const touchstone_data& data = cascade.data;
  std::optional<port_map> numbering;
  if (data.ports == 4) numbering = port_map{1, 2, 3, 4};
  channel_transfer transfer = differential_transfer(data, numbering);
  transfer.description = "cascade of " + std::to_string(parts.size()) + " parts on " +
                         std::to_string(data.hz.size()) + " frequencies from " + hz_text(data.hz.front()) +
                         " to " + hz_text(data.hz.back());
  for (const std::string& description : cascade.descriptions) transfer.description += "; " + description;
  transfer.path = text;
  measure_passivity(transfer, data);
  return transfer;
}

}  // namespace tapline::host
