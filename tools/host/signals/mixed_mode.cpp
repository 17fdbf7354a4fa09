#include "tools/host/signals/mixed_mode.h"

#include <Eigen/Dense>
#include <cctype>
#include <cstdint>
#include <numbers>

#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

using matrix = Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

std::optional<int> port_number(std::string_view text) {
  std::optional<std::int64_t> number = read_integer(text);
  if (!number || *number < 1 || *number > INT32_MAX || text.empty() ||
      !std::isdigit(static_cast<unsigned char>(text.front())))
    return std::nullopt;
  return static_cast<int>(*number);
}

Eigen::MatrixXd mode_matrix(const std::vector<mixed_mode_port>& order) {
  auto n = static_cast<Eigen::Index>(order.size());
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(n, n);
  const double half = std::numbers::sqrt2 / 2.0;
  for (Eigen::Index k = 0; k < n; ++k) {
    const mixed_mode_port& port = order[static_cast<std::size_t>(k)];
    if (port.mode == mixed_mode_port::kind::single_ended) {
      m(k, port.p - 1) = 1.0;
      continue;
    }
    m(k, port.p - 1) = half;
    m(k, port.n - 1) = port.mode == mixed_mode_port::kind::differential ? -half : half;
  }
  return m;
}

// Each frequency's matrix x turned into left * x * right.
std::vector<std::complex<double>> each_matrix(const std::vector<std::complex<double>>& values,
                                              const Eigen::MatrixXd& left, const Eigen::MatrixXd& right) {
  auto n = left.rows();
  auto size = static_cast<std::size_t>(n * n);
  std::vector<std::complex<double>> result(values.size());
  Eigen::MatrixXcd l = left.cast<std::complex<double>>(), r = right.cast<std::complex<double>>();
  for (std::size_t at = 0; at < values.size(); at += size) {
    Eigen::Map<const matrix> x(values.data() + at, n, n);
    Eigen::Map<matrix>(result.data() + at, n, n) = l * x * r;
  }
  return result;
}

// A common mode is the same whichever of its ports is named first.
bool same_pair(const mixed_mode_port& a, const mixed_mode_port& b) {
  return (a.p == b.p && a.n == b.n) || (a.p == b.n && a.n == b.p);
}

}  // namespace

std::optional<mixed_mode_port> read_mixed_mode_port(std::string_view word) {
  if (word.size() < 2) return std::nullopt;
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word.front())));
  std::string_view numbers = word.substr(1);
  std::size_t comma = numbers.find(',');
  if (letter == 's') {
    std::optional<int> p = port_number(numbers);
    if (!p) return std::nullopt;
    return mixed_mode_port{mixed_mode_port::kind::single_ended, *p, 0};
  }
  if ((letter != 'd' && letter != 'c') || comma == std::string_view::npos) return std::nullopt;
  std::optional<int> p = port_number(numbers.substr(0, comma)), n = port_number(numbers.substr(comma + 1));
  if (!p || !n || *p == *n) return std::nullopt;
  return mixed_mode_port{letter == 'd' ? mixed_mode_port::kind::differential : mixed_mode_port::kind::common,
                         *p, *n};
}

std::string mixed_mode_order_problem(const std::vector<mixed_mode_port>& order, int ports) {
  if (order.size() != static_cast<std::size_t>(ports))
    return "[Mixed-Mode Order] wants " + std::to_string(ports) + " entries, found " +
           std::to_string(order.size());
  std::vector<int> uses(static_cast<std::size_t>(ports) + 1, 0);
  for (const mixed_mode_port& port : order) {
    for (int single : {port.p, port.n})
      if (single > ports)
        return "[Mixed-Mode Order] names port " + std::to_string(single) + " of " + std::to_string(ports);
    // A pair's ports are counted at its differential mode.
    if (port.mode != mixed_mode_port::kind::common) ++uses[static_cast<std::size_t>(port.p)];
    if (port.mode == mixed_mode_port::kind::differential) ++uses[static_cast<std::size_t>(port.n)];
    if (port.mode == mixed_mode_port::kind::single_ended) continue;
    auto partner = mixed_mode_port::kind::differential == port.mode ? mixed_mode_port::kind::common
                                                                    : mixed_mode_port::kind::differential;
    bool paired = false;
    for (const mixed_mode_port& other : order)
      paired = paired || (other.mode == partner && same_pair(other, port));
    if (!paired)
      return "[Mixed-Mode Order] gives one mode of ports " + std::to_string(port.p) + "," +
             std::to_string(port.n) + " without the other";
  }
  for (int single = 1; single <= ports; ++single)
    if (uses[static_cast<std::size_t>(single)] != 1)
      return "[Mixed-Mode Order] uses port " + std::to_string(single) + " " +
             std::to_string(uses[static_cast<std::size_t>(single)]) + " times; each port once";
  return {};
}

std::vector<std::complex<double>> single_ended_from_mixed(const std::vector<mixed_mode_port>& order,
                                                          const std::vector<std::complex<double>>& mixed) {
  Eigen::MatrixXd m = mode_matrix(order);
  return each_matrix(mixed, m.transpose(), m);
}

std::vector<std::complex<double>> mixed_from_single_ended(const std::vector<mixed_mode_port>& order,
                                                          const std::vector<std::complex<double>>& s) {
  Eigen::MatrixXd m = mode_matrix(order);
  return each_matrix(s, m, m.transpose());
}

std::optional<differential_index> find_differential_mode(const std::vector<mixed_mode_port>& order, int p,
                                                         int n) {
  for (std::size_t k = 0; k < order.size(); ++k) {
    const mixed_mode_port& port = order[k];
    if (port.mode != mixed_mode_port::kind::differential) continue;
    if (port.p == p && port.n == n) return differential_index{k, 1.0};
    if (port.p == n && port.n == p) return differential_index{k, -1.0};
  }
  return std::nullopt;
}

}  // namespace tapline::host
