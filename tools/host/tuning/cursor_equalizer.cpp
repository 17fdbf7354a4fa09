#include "tools/host/tuning/cursor_equalizer.h"

#include <Eigen/Dense>
#include <cmath>

namespace tapline::host {

namespace {

double cursor(const symbol_cursors& c, int k) {
  int i = c.main + k;
  return i >= 0 && i < static_cast<int>(c.values.size()) ? c.values[i] : 0.0;
}

// Row n of the convolution: the feed-forward output's cursor n (from its
// main, which tap main_tap carries) is sum_i f[i] c[n + main_tap - i].
Eigen::RowVectorXd convolution_row(const symbol_cursors& c, int n, int fwd_count, int main_tap) {
  Eigen::RowVectorXd row(fwd_count);
  for (int i = 0; i < fwd_count; ++i) row(i) = cursor(c, n + main_tap - i);
  return row;
}

// The feed-forward output's cursors -reach..reach, as a vector indexed from -reach.
Eigen::VectorXd output_cursors(const symbol_cursors& c, const std::vector<double>& fwd, int main_tap,
                               int reach) {
  Eigen::Map<const Eigen::VectorXd> f(fwd.data(), static_cast<Eigen::Index>(fwd.size()));
  Eigen::VectorXd g(2 * reach + 1);
  for (int n = -reach; n <= reach; ++n)
    g(n + reach) = convolution_row(c, n, static_cast<int>(fwd.size()), main_tap).dot(f);
  return g;
}

// e = g / (1 - B) with e[1..B] = 0: -sum_{j>=n} b_j e[n-j] = g[n], the
// cursors at and before the main taken as g's (upper triangular in b).
std::vector<double> feedback_cancelling(const symbol_cursors& c, const std::vector<double>& fwd, int main_tap,
                                        int bwd_count) {
  if (bwd_count == 0) return {};
  Eigen::VectorXd g = output_cursors(c, fwd, main_tap, bwd_count);
  auto at = [&](int n) { return g(n + bwd_count); };
  Eigen::MatrixXd system = Eigen::MatrixXd::Zero(bwd_count, bwd_count);
  Eigen::VectorXd right(bwd_count);
  for (int n = 1; n <= bwd_count; ++n) {
    for (int j = n; j <= bwd_count; ++j) system(n - 1, j - 1) = -at(n - j);
    right(n - 1) = at(n);
  }
  Eigen::VectorXd b = system.triangularView<Eigen::Upper>().solve(right);
  return {b.data(), b.data() + b.size()};
}

}  // namespace

equalizer_taps textbook_taps(const symbol_cursors& cursors, int fwd_count, int main_tap, int bwd_count) {
  int forced = main_tap + 1;  // taps 0..main_tap, cursors -main_tap..0
  Eigen::MatrixXd system(forced, forced);
  Eigen::VectorXd target = Eigen::VectorXd::Zero(forced);
  for (int n = -main_tap; n <= 0; ++n)
    system.row(n + main_tap) = convolution_row(cursors, n, forced, main_tap);
  target(forced - 1) = 1.0;
  Eigen::VectorXd solved = system.colPivHouseholderQr().solve(target);
  equalizer_taps taps;
  taps.fwd.assign(static_cast<std::size_t>(fwd_count), 0.0);
  for (int i = 0; i < forced; ++i) taps.fwd[i] = solved(i);
  taps.bwd = feedback_cancelling(cursors, taps.fwd, main_tap, bwd_count);
  return taps;
}

equalizer_taps least_squares_taps(const symbol_cursors& cursors, int fwd_count, int main_tap, int bwd_count,
                                  double noise_weight) {
  int size = static_cast<int>(cursors.values.size());
  int first = -cursors.main - fwd_count, last = size - cursors.main + fwd_count;
  Eigen::MatrixXd rows(last - first + 1 + fwd_count, fwd_count);
  Eigen::VectorXd target = Eigen::VectorXd::Zero(rows.rows());
  Eigen::Index row = 0;
  for (int n = first; n <= last; ++n) {
    bool fed_back = n >= 1 && n <= bwd_count;  // the feedback taps take these cursors
    rows.row(row) =
        fed_back ? Eigen::RowVectorXd::Zero(fwd_count) : convolution_row(cursors, n, fwd_count, main_tap);
    if (n == 0) target(row) = 1.0;
    ++row;
  }
  // Ridge rows: the noise each tap passes on.
  rows.bottomRows(fwd_count) = std::sqrt(noise_weight) * Eigen::MatrixXd::Identity(fwd_count, fwd_count);
  Eigen::VectorXd f = rows.colPivHouseholderQr().solve(target);
  equalizer_taps taps;
  taps.fwd.assign(f.data(), f.data() + f.size());
  taps.bwd = feedback_cancelling(cursors, taps.fwd, main_tap, bwd_count);
  return taps;
}

}  // namespace tapline::host
