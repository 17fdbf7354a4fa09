#include "tools/host/analysis/sampling_jitter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tapline::host {

namespace {

// The Gaussian's reach in rms, as the noise kernel's: its two tails beyond hold 2e-33 of its mass,
// far below the lowest BER of interest (1e-18).
constexpr double kJitterReach = 12.0;

// P(g > u) for g Gaussian of rms sigma.
double tail_beyond(double u, double sigma) { return 0.5 * std::erfc(u / (sigma * std::numbers::sqrt2)); }

// P(u0 <= g < u1), from the tail on each side of 0 so that far intervals keep
// their relative precision.
double mass_between(double u0, double u1, double sigma) {
  if (u0 >= 0.0) return tail_beyond(u0, sigma) - tail_beyond(u1, sigma);
  if (u1 <= 0.0) return tail_beyond(-u1, sigma) - tail_beyond(-u0, sigma);
  return 1.0 - tail_beyond(-u0, sigma) - tail_beyond(u1, sigma);
}

// The integral of g times the density over [u0, u1): sigma^2 (density(u0) - density(u1)).
double moment_between(double u0, double u1, double sigma) {
  auto scaled_density = [sigma](double u) {
    return sigma / std::sqrt(2.0 * std::numbers::pi) * std::exp(-0.5 * (u / sigma) * (u / sigma));
  };
  return scaled_density(u0) - scaled_density(u1);
}

// E[hat(g - c)]: the rising half of the hat over [c-1, c), the falling half
// over [c, c+1). Even in c; taken at |c| so that the weights are exactly
// symmetric.
double hat_weight(double c, double sigma) {
  c = std::abs(c);
  if (!(sigma > 0.0)) return std::max(0.0, 1.0 - c);
  double rising = moment_between(c - 1.0, c, sigma) - (c - 1.0) * mass_between(c - 1.0, c, sigma);
  double falling = (c + 1.0) * mass_between(c, c + 1.0, sigma) - moment_between(c, c + 1.0, sigma);
  return std::max(0.0, rising) + std::max(0.0, falling);
}

}  // namespace

jitter_weights sampling_jitter_weights(double rj_samples, double dj_samples) {
  double dirac = 0.5 * dj_samples;
  int reach = static_cast<int>(std::ceil(dirac + kJitterReach * rj_samples));
  std::vector<double> weights;
  for (int j = -reach; j <= reach; ++j)
    weights.push_back(0.5 * (hat_weight(j - dirac, rj_samples) + hat_weight(j + dirac, rj_samples)));
  int zeros = static_cast<int>(
      std::find_if(weights.begin(), weights.end(), [](double w) { return w > 0.0; }) - weights.begin());
  weights.erase(weights.end() - zeros, weights.end());
  weights.erase(weights.begin(), weights.begin() + zeros);
  return {zeros - reach, std::move(weights)};
}

}  // namespace tapline::host
