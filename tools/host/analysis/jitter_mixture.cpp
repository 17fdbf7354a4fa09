#include "tools/host/analysis/statistical_eye_internal.h"

#include <algorithm>
#include <cmath>

// The received value at one sampling phase: the mixture, over the sampling
// jitter's whole-sample offsets, of each offset's distribution; its inner
// edges and decision BERs.
namespace tapline::host::statistical_eye_internal {

namespace {

constexpr double kEdgeTolerance = 1e-6;  // a mixture's edges are solved to this fraction of a bin

double floored(double ber) { return std::max(ber, kNegligible); }

}  // namespace

std::vector<received_mixture::component> received_mixture::components_of(const std::vector<term>& terms) {
  std::vector<component> components;
  components.reserve(terms.size());
  for (const term& t : terms) {
    const noisy_isi& r = t.at->received;
    components.push_back(
        {t.weight, t.at->main, r.floor_v, r.ceiling_v, r.bin_v, &r.from_below, &r.from_above});
  }
  return components;
}

// Whether the mixture's probability, summed term by term in order, exceeds
// b: the terms are not negative, so the partial sums never fall and the
// first one above b decides, as the whole sum would.
template <class own_probability>
bool received_mixture::exceeds(double b, const own_probability& own) const {
  double p = 0.0;
  for (const component& c : components_) {
    p += c.weight * own(c);
    if (p > b) return true;
  }
  return false;
}

// A single component's own quantile at b / weight; else bisection on
// `holds` (true below the edge, false above) between the smallest and the
// largest of the components' own edges at b, which bracket the mixture's.
template <class own_edge, class below_edge>
double received_mixture::solved(double b, const own_edge& own, const below_edge& holds) const {
  if (terms_.size() == 1) return own(terms_[0], b / terms_[0].weight);
  double low = INFINITY, high = -INFINITY;
  for (const term& t : terms_) {
    double edge = own(t, b);
    low = std::min(low, edge);
    high = std::max(high, edge);
  }
  double tolerance = kEdgeTolerance * terms_[0].at->received.bin_v;
  for (int step = 0; step < 200 && high - low > tolerance; ++step) {
    double mid = 0.5 * (low + high);
    (holds(mid) ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

double received_mixture::below(double v, double level) const {
  double p = 0.0;
  for (const term& t : terms_) p += t.weight * t.at->received.probability_below(v - level * t.at->main);
  return p;
}

double received_mixture::above(double v, double level) const {
  double p = 0.0;
  for (const term& t : terms_) p += t.weight * t.at->received.probability_above(v - level * t.at->main);
  return p;
}

double received_mixture::upper_edge(double b, double level) const {
  double edge = solved(
      b, [&](const term& t, double p) { return level * t.at->main + t.at->received.quantile_below(p); },
      [&](double v) {
        // As noisy_isi::probability_below at v - level * c0 computes it.
        return !exceeds(b, [&](const component& c) {
          return c.from_below->mass_within(((v - level * c.main) - c.floor_v) / c.bin_v);
        });
      });
  if (noisy_) return edge;
  double rail = INFINITY;
  for (const term& t : terms_) rail = std::min(rail, level * t.at->main - t.at->reach);
  return std::max(edge, rail);
}

double received_mixture::lower_edge(double b, double level) const {
  double edge = solved(
      b, [&](const term& t, double p) { return level * t.at->main + t.at->received.quantile_above(p); },
      [&](double v) {
        // As noisy_isi::probability_above at v - level * c0 computes it.
        return exceeds(b, [&](const component& c) {
          return c.from_above->mass_within((c.ceiling_v - (v - level * c.main)) / c.bin_v);
        });
      });
  if (noisy_) return edge;
  double rail = -INFINITY;
  for (const term& t : terms_) rail = std::max(rail, level * t.at->main + t.at->reach);
  return std::min(edge, rail);
}

double received_mixture::decision_ber(double v, double low, double high) const {
  return floored(0.5 * below(v, high) + 0.5 * above(v, low));
}

// Each component's BER is linear (noise) or constant (none) between its
// bins' edges (centres), so its minimum lies on one of them: those of the
// heaviest component are tried, and the mid-point.
double received_mixture::smallest_decision_ber(double low, double high, double c0) const {
  double from = std::min(low * c0, high * c0), to = std::max(low * c0, high * c0);
  double best = decision_ber(0.5 * (low + high) * c0, low, high);
  const term& heaviest = *std::max_element(terms_.begin(), terms_.end(),
                                           [](const term& x, const term& y) { return x.weight < y.weight; });
  const noisy_isi& r = heaviest.at->received;
  double grid = r.floor_v + (noisy_ ? 0.0 : 0.5 * r.bin_v);
  for (double level : {low, high}) {
    double origin = level * heaviest.at->main + grid;
    for (double k = std::ceil((from - origin) / r.bin_v); origin + k * r.bin_v <= to; ++k)
      best = std::min(best, decision_ber(origin + k * r.bin_v, low, high));
  }
  return best;
}

}  // namespace tapline::host::statistical_eye_internal
