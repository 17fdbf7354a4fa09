#include "tools/host/signals/reference_impedance.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

using matrix = Eigen::MatrixXcd;

// Below this reciprocal condition I - G S is taken as singular: the
// renormalised values would be mostly rounding.
constexpr double kSingularCondition = 1e-12;

struct port_scaling {
  Eigen::VectorXd reflection;  // G_i
  Eigen::VectorXd wave_scale;  // P_i
};

port_scaling scaling_of(const std::vector<double>& ohms) {
  auto n = static_cast<Eigen::Index>(ohms.size());
  port_scaling scaling{Eigen::VectorXd(n), Eigen::VectorXd(n)};
  for (Eigen::Index i = 0; i < n; ++i) {
    double r = ohms[static_cast<std::size_t>(i)];
    scaling.reflection(i) = (kReferenceOhms - r) / (kReferenceOhms + r);
    scaling.wave_scale(i) = (r + kReferenceOhms) / (2.0 * std::sqrt(kReferenceOhms * r));
  }
  return scaling;
}

matrix renormalised_matrix(const matrix& s, const port_scaling& scaling, const touchstone_data& data,
                           double hz) {
  auto n = s.rows();
  matrix g = scaling.reflection.cast<std::complex<double>>().asDiagonal();
  matrix shifted = s - g;
  matrix denominator = matrix::Identity(n, n) - g * s;
  // shifted * denominator^-1, solved from the transposed system.
  Eigen::PartialPivLU<matrix> lu(denominator.transpose());
  if (!(lu.rcond() > kSingularCondition))
    throw host_error(exit_code::bad_input, data.path + ": cannot be renormalised to 50 ohms at " +
                                               hz_text(hz) + ": its S matrix has an eigenvalue beyond 1");
  matrix quotient = lu.solve(shifted.transpose()).transpose();
  Eigen::VectorXcd p = scaling.wave_scale.cast<std::complex<double>>();
  return p.asDiagonal() * quotient * p.cwiseInverse().asDiagonal();
}

}  // namespace

bool renormalised(const touchstone_data& data) {
  return std::any_of(data.reference_ohms.begin(), data.reference_ohms.end(),
                     [](double ohms) { return ohms != kReferenceOhms; });
}

void renormalise_to_50_ohms(touchstone_data& data) {
  if (!renormalised(data)) return;
  auto n = static_cast<Eigen::Index>(data.ports);
  auto size = static_cast<std::size_t>(n * n);
  port_scaling scaling = scaling_of(data.reference_ohms);
  for (std::size_t f = 0; f < data.hz.size(); ++f) {
    std::complex<double>* values = data.s.data() + f * size;
    Eigen::Map<Eigen::Matrix<std::complex<double>, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> s(values,
                                                                                                       n, n);
    s = renormalised_matrix(s, scaling, data, data.hz[f]);
  }
}

std::string reference_note(const touchstone_data& data) {
  if (!renormalised(data)) return {};
  std::string list;
  for (double ohms : data.reference_ohms) {
    char text[32];
    list += (list.empty() ? "" : ", ") + std::string(format_exact(ohms, text));
  }
  std::string ports = data.ports == 1 ? "port 1" : "ports 1 to " + std::to_string(data.ports);
  return "Reference " + list + " ohms (" + ports + ") renormalised to 50 ohms per port";
}

}  // namespace tapline::host
