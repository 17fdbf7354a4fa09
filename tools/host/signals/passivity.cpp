#include "tools/host/signals/passivity.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <Eigen/Eigenvalues>

#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

// Measured and simulated files of passive networks overshoot 1 by their
// accuracy; beyond this they add energy the link does not have.
constexpr double kPassiveTolerance = 1e-3;

// What the bound adds so that it holds for the values as computed: the
// eigen-solve is backward stable (relative error of some n eps) and the
// bound's own sums round too; the absolute part covers products that
// underflow.
constexpr double kBoundMargin = 1e-9;
constexpr double kBoundFloor = 1e-300;

Eigen::MatrixXcd s_matrix(const touchstone_data& data, std::size_t f) {
  Eigen::MatrixXcd s(data.ports, data.ports);
  for (int i = 0; i < data.ports; ++i)
    for (int j = 0; j < data.ports; ++j) s(i, j) = s_parameter(data, f, i + 1, j + 1);
  return s;
}

}  // namespace

double largest_singular_value(const touchstone_data& data, std::size_t f) {
  // The largest singular value of S is the root of the largest eigenvalue of S^H S.
  Eigen::MatrixXcd s = s_matrix(data, f);
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> solver(s.adjoint() * s, Eigen::EigenvaluesOnly);
  return std::sqrt(std::max(0.0, solver.eigenvalues().maxCoeff()));
}

// Gershgorin: every eigenvalue of S^H S lies within a row's sum of
// magnitudes, here each |z| taken as |Re z| + |Im z|, no smaller.
double singular_value_bound(const touchstone_data& data, std::size_t f) {
  auto n = static_cast<std::size_t>(data.ports);
  const std::complex<double>* s = data.s.data() + f * n * n;
  // S^H S is Hermitian: each element above the diagonal counts in its row and its column's row.
  std::vector<double> rows(n, 0.0);
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = j; k < n; ++k) {
      // (S^H S)_jk in real arithmetic: std::complex's product checks for NaN.
      double real = 0.0, imaginary = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        std::complex<double> a = s[i * n + j], b = s[i * n + k];
        real += a.real() * b.real() + a.imag() * b.imag();
        imaginary += a.real() * b.imag() - a.imag() * b.real();
      }
      double magnitude = std::abs(real) + std::abs(imaginary);
      rows[j] += magnitude;
      if (k != j) rows[k] += magnitude;
    }
  return std::sqrt(*std::max_element(rows.begin(), rows.end()) + kBoundFloor) * (1.0 + kBoundMargin);
}

// The frequency with the largest bound is solved first; every frequency
// whose bound is below a value already found cannot hold the largest (nor
// tie with it), so only the others are solved, in order as before.
passivity_figure network_passivity(const touchstone_data& data) {
  std::vector<double> bounds(data.hz.size());
  for (std::size_t f = 0; f < bounds.size(); ++f) bounds[f] = singular_value_bound(data, f);
  if (bounds.empty()) return {};
  auto likeliest = static_cast<std::size_t>(std::max_element(bounds.begin(), bounds.end()) - bounds.begin());
  double reached = largest_singular_value(data, likeliest);
  passivity_figure figure;
  for (std::size_t f = 0; f < bounds.size(); ++f) {
    if (bounds[f] < reached) continue;
    double largest = largest_singular_value(data, f);
    if (largest > figure.max_singular_value) figure = {largest, data.hz[f]};
    reached = std::max(reached, largest);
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
