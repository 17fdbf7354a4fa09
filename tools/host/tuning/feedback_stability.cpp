#include "tools/host/tuning/feedback_stability.h"

#include <Eigen/Eigenvalues>

namespace tapline::host {

double feedback_root_radius(const std::vector<double>& feedback_taps) {
  // Trailing zero taps add roots at 0 only; leaving them out keeps the
  // matrix small and well conditioned.
  auto order = static_cast<Eigen::Index>(feedback_taps.size());
  while (order > 0 && feedback_taps[order - 1] == 0.0) --order;
  if (order == 0) return 0.0;
  // z^B - b1 z^(B-1) - ... - bB = 0: the first row holds the taps.
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(order, order);
  for (Eigen::Index j = 0; j < order; ++j) companion(0, j) = feedback_taps[j];
  for (Eigen::Index j = 1; j < order; ++j) companion(j, j - 1) = 1.0;
  return companion.eigenvalues().cwiseAbs().maxCoeff();
}

}  // namespace tapline::host
