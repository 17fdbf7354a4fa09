#include "tools/host/signals/passivity.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Eigenvalues>

#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

// Measured and simulated files of passive networks overshoot 1 by their
// accuracy; beyond this they add energy the link does not have.
constexpr double kPassiveTolerance = 1e-3;

Eigen::MatrixXcd s_matrix(const touchstone_data& data, std::size_t f) {
  Eigen::MatrixXcd s(data.ports, data.ports);
  for (int i = 0; i < data.ports; ++i)
    for (int j = 0; j < data.ports; ++j) s(i, j) = s_parameter(data, f, i + 1, j + 1);
  return s;
}

}  // namespace

passivity_figure network_passivity(const touchstone_data& data) {
  passivity_figure figure;
  for (std::size_t f = 0; f < data.hz.size(); ++f) {
    // The largest singular value of S is the root of the largest eigenvalue of S^H S.
    Eigen::MatrixXcd s = s_matrix(data, f);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(s.adjoint() * s, Eigen::EigenvaluesOnly);
    double largest = std::sqrt(std::max(0.0, solver.eigenvalues().maxCoeff()));
    if (largest > figure.max_singular_value) figure = {largest, data.hz[f]};
  }
  return figure;
}

std::string passivity_warning(const passivity_figure& figure, const std::string& path) {
  if (figure.max_singular_value <= 1.0 + kPassiveTolerance) return {};
  return "'" + path + "' is not passive: the largest singular value of its S matrix is " +
         printed("%.6g", figure.max_singular_value) + " at " + printed("%.6g GHz", figure.at_hz / 1e9) +
         " (above 1 + 1e-3), so the channel adds energy";
}

}  // namespace tapline::host
