#include "tools/host/tuning/gaussian_figure.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>

namespace tapline::host {

namespace {

// The equaliser's output, y[m] = sum_k f[k] x[m-k] + sum_j b[j-1] y[m-j],
// over the sequence and `tail` UIs past it: the feed-forward sums tap by
// tap (whole runs of samples at once), then the feedback.
std::vector<double> equalized(const std::vector<double>& x, const equalizer_taps& taps, int tail) {
  std::size_t length = x.size() + taps.fwd.size() + static_cast<std::size_t>(tail);
  std::vector<double> y(length, 0.0);
  for (std::size_t k = 0; k < taps.fwd.size(); ++k) {
    const double f = taps.fwd[k];
    double* out = y.data() + k;
    for (std::size_t n = 0; n < x.size(); ++n) out[n] += f * x[n];
  }
  const std::size_t feedback = std::min(taps.bwd.size(), length);
  for (std::size_t m = 1; m < feedback; ++m)
    for (std::size_t j = 1; j <= m; ++j) y[m] += taps.bwd[j - 1] * y[m - j];
  for (std::size_t m = feedback; m < length; ++m) {
    double s = y[m];
    for (std::size_t j = 1; j <= feedback; ++j) s += taps.bwd[j - 1] * y[m - j];
    y[m] = s;
  }
  return y;
}

double sum_of_squares(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += v * v;
  return sum;
}

// The variance of a symbol over the outer level squared: levels +-1 for NRZ;
// +-1 and +-1/3 for PAM4.
double symbol_variance(modulation symbols) { return symbols == modulation::pam4 ? 5.0 / 9.0 : 1.0; }

}  // namespace

phase_sequences phase_sequences_of(const std::vector<double>& pulse, int samples_per_ui, int phases,
                                   const std::vector<std::vector<double>>& aggressors,
                                   const std::vector<int>& shifts) {
  int step = samples_per_ui % phases == 0 ? samples_per_ui / phases : 1;
  auto peak = static_cast<int>(std::max_element(pulse.begin(), pulse.end()) - pulse.begin());
  auto one_ui_apart = [&](const std::vector<double>& samples, int first) {
    std::vector<double> sequence;
    for (auto i = static_cast<std::size_t>(first); i < samples.size(); i += samples_per_ui)
      sequence.push_back(samples[i]);
    return sequence;
  };
  phase_sequences link;
  link.aggressors.resize(aggressors.size());
  for (int r = peak % step; r < samples_per_ui; r += step) {
    link.victim.push_back(one_ui_apart(pulse, r));
    for (std::size_t a = 0; a < aggressors.size(); ++a)
      link.aggressors[a].push_back(
          one_ui_apart(aggressors[a], ((r - shifts[a]) % samples_per_ui + samples_per_ui) % samples_per_ui));
  }
  return link;
}

double q_of_ber(double ber) {
  // erfc falls monotonically: bisection gives the same Q everywhere.
  double low = 0.0, high = 40.0;
  for (int i = 0; i < 200 && high - low > 1e-12; ++i) {
    double mid = 0.5 * (low + high);
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > ber ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

double gaussian_opening_ratio(const phase_sequences& link, const equalizer_taps& taps,
                              const gaussian_conditions& conditions) {
  std::vector<double> unit(1, 1.0);
  double noise = conditions.noise_rms * std::sqrt(sum_of_squares(equalized(unit, taps, conditions.tail_ui)));
  double a = conditions.amplitude;
  double q = q_of_ber(conditions.ber);
  bool pam4 = conditions.symbols == modulation::pam4;
  // The worst case of this many cursors at once is as likely as the BER.
  auto worst_count = static_cast<std::size_t>(std::max(1.0, -std::log2(conditions.ber) / (pam4 ? 2.0 : 1.0)));
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t p = 0; p < link.victim.size(); ++p) {
    std::vector<double> y = equalized(link.victim[p], taps, conditions.tail_ui);
    auto main = std::max_element(y.begin(), y.end());
    double c0 = *main;
    if (!(c0 > 0.0)) continue;
    *main = 0.0;
    for (const auto& aggressor : link.aggressors) {
      std::vector<double> x = equalized(aggressor[p], taps, conditions.tail_ui);
      y.insert(y.end(), x.begin(), x.end());
    }
    for (double& v : y) v = std::abs(v);
    std::size_t worst = std::min(worst_count, y.size());
    std::nth_element(y.begin(), y.begin() + static_cast<std::ptrdiff_t>(worst), y.end(), std::greater<>());
    double peak = 0.0, rest = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) (i < worst ? peak : rest) += i < worst ? y[i] : y[i] * y[i];
    double spacing = 2.0 * a * c0 / (pam4 ? 3.0 : 1.0);
    double sigma = std::sqrt(symbol_variance(conditions.symbols) * a * a * rest + noise * noise);
    best = std::max(best, (spacing - 2.0 * a * peak - 2.0 * q * sigma) / spacing);
  }
  return best;
}

}  // namespace tapline::host
