#pragma once

#include <complex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/signals/touchstone.h"

namespace tapline::host {

// One word of a [Mixed-Mode Order]: "D2,3", "C2,3" (the modes of the
// single-ended ports 2 and 3) or "S4"; case-insensitive. Empty for any other text.
std::optional<mixed_mode_port> read_mixed_mode_port(std::string_view word);

// What is wrong with an order for a file of `ports` ports, or empty when it
// is sound: as many entries as ports, every single-ended port used once,
// either alone or in one pair whose differential and common modes are both there.
std::string mixed_mode_order_problem(const std::vector<mixed_mode_port>& order, int ports);

// The single-ended S of mixed-mode values (one ports x ports matrix per
// frequency, row by row, in the order's numbering), and back:
// S_mixed = M S M^T with M orthogonal, a differential mode's row
// (e_p - e_n)/sqrt 2, a common mode's (e_p + e_n)/sqrt 2, a single-ended port's e_p.
std::vector<std::complex<double>> single_ended_from_mixed(const std::vector<mixed_mode_port>& order,
                                                          const std::vector<std::complex<double>>& mixed);
std::vector<std::complex<double>> mixed_from_single_ended(const std::vector<mixed_mode_port>& order,
                                                          const std::vector<std::complex<double>>& s);

// The index in the order of the differential mode of ports p and n, and its
// sign: -1 when the file lists it as Dn,p. Empty when the file has none.
struct differential_index {
  std::size_t index;
  double sign;
};
std::optional<differential_index> find_differential_mode(const std::vector<mixed_mode_port>& order, int p,
                                                         int n);

}  // namespace tapline::host
