#include "tools/host/analysis/statistical_eye.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tools/host/analysis/sampling_jitter.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/worker_threads.h"

// The approximations, each far below the 0.1 % of 2A c0 that halving the
// bin may move the eye height:
// - with noise, a cursor's two copies land between bins and are split
//   between the two bins around them, so mass and mean stay exact and each
//   off-grid cursor widens an atom by at most a bin (variance f(1 - f)
//   bin^2), which the noise then covers;
// - without noise, each cursor's shift is rounded to whole bins with error
//   diffusion (one cursor's rounding error carries into the next): the sum
//   of the shifts, the worst-case pattern's, stays within half a bin of the
//   exact sum, so the inner edges never smear past the peak-distortion eye
//   that bounds them; each aggressor's crosstalk is rounded the same way on
//   its own;
// - the noise kernel is cut at +-12 sigma: BERs that only the Gaussian's
//   tail beyond could reach (below about 1e-33) come out lower, at worst as
//   the floor;
// - probabilities below 1e-300 are dropped and BERs floored there;
// - within a bin the CDF is linear (noise) or steps at the centre (none);
// - with jitter, the distribution between two sampled phases is their
//   linear mix, the random jitter's weights are cut at 12 rms (2e-33 of the
//   mass, see analysis/sampling_jitter.h), a mixture's edges are solved by
//   bisection to a millionth of a bin, and its best threshold is sought on
//   the bin edges of its heaviest component (exact without jitter).
namespace tapline::host {

namespace {

constexpr double kSpanLevel = 1e-4;     // cursors cover the samples of at least this fraction of the peak
constexpr double kNegligible = 1e-300;  // probabilities below are flushed to zero (no subnormal arithmetic)
// The noise kernel's half-width in sigma: the Gaussian's tails beyond hold
// 2e-33 of its mass, far below the lowest BER of interest (1e-18).
constexpr double kNoiseReach = 12.0;
constexpr double kContourBers[] = {1e-3, 1e-6, 1e-9, 1e-12, 1e-15};
constexpr double kMapMarginSigmas = 6.0;  // the map reaches this far beyond the outermost rail
constexpr double kEdgeTolerance = 1e-6;   // a mixture's edges are solved to this fraction of a bin

using array_map = Eigen::Map<Eigen::ArrayXd>;
using const_array_map = Eigen::Map<const Eigen::ArrayXd>;
using const_vector_map = Eigen::Map<const Eigen::VectorXd>;

// The first and last samples of at least `level` in magnitude; first > last
// when there is none.
struct sample_run {
  int first = 0;
  int last = -1;
};

sample_run run_above(const std::vector<double>& p, double level) {
  auto large = [level](double v) { return std::abs(v) >= level; };
  auto first = std::find_if(p.begin(), p.end(), large);
  if (first == p.end()) return {};
  auto last = std::find_if(p.rbegin(), p.rend(), large).base() - 1;
  return {static_cast<int>(first - p.begin()), static_cast<int>(last - p.begin())};
}

// Where the pulse peaks, and the first and last samples of at least
// kSpanLevel of that peak.
struct pulse_span {
  int peak = 0;
  sample_run run;
};

// A flat top (an ideal channel's pulse is one UI of equal samples) peaks
// in its middle, so the phases around the peak cover the whole flat UI.
pulse_span span_of(const std::vector<double>& p) {
  auto peak = std::max_element(p.begin(), p.end());
  auto plateau_end = std::find_if(peak, p.end(), [&](double v) { return v != *peak; });
  return {static_cast<int>((peak - p.begin()) + (plateau_end - peak) / 2), run_above(p, kSpanLevel * *peak)};
}

// The samples of the run at index + k*a for every k, but `excluded` (the
// main cursor's index; -1 leaves none out).
std::vector<double> samples_of_phase(const std::vector<double>& p, sample_run run, int index, int a,
                                     int excluded) {
  std::vector<double> samples;
  int first = run.first + ((index - run.first) % a + a) % a;  // the run's first sample of this phase
  for (int i = first; i <= run.last; i += a)
    if (i != excluded) samples.push_back(p[i]);
  return samples;
}

double sum_of_magnitudes(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += std::abs(v);
  return sum;
}

// The distribution of the ISI, sum of ak*ck over k != 0, as point masses on
// a grid of bins around 0 V. Two buffers, padded so that shifted reads never
// leave them; the spare one is kept all zero between cursors.
class isi_distribution {
 public:
  // half_width: the bins on either side of 0 the masses can reach;
  // largest_shift: the largest cursor in bins.
  isi_distribution(int half_width, int largest_shift)
      : pad_(largest_shift + 2),
        centre_(half_width),
        mass_(static_cast<std::size_t>(2 * (half_width + pad_) + 1), 0.0),
        spare_(mass_.size(), 0.0),
        lowest_(half_width),
        highest_(half_width) {
    mass_[index(centre_)] = 1.0;
  }

  // Convolves with 1/2 delta(v - s) + 1/2 delta(v + s), s in bins; each copy
  // is split between the two bins around it so that mass and mean are kept.
  void add_cursor(double shift_bins) {
    int q = static_cast<int>(std::floor(shift_bins));
    double f = shift_bins - q;
    double near = 0.5 * (1.0 - f), far = 0.5 * f;
    int lowest = lowest_ - q - 1, count = highest_ - lowest_ + 2 * q + 3;
    auto in = [&](int from) { return const_array_map(mass_.data() + index(from), count); };
    array_map out(spare_.data() + index(lowest), count);
    out = near * (in(lowest - q) + in(lowest + q)) + far * (in(lowest - q - 1) + in(lowest + q + 1));
    out = (out < kNegligible).select(0.0, out);
    array_map(mass_.data() + index(lowest_), highest_ - lowest_ + 1).setZero();
    std::swap(mass_, spare_);
    lowest_ = lowest;
    highest_ = lowest + count - 1;
    trim_empty_ends();
  }

  int centre() const { return centre_; }
  int lowest() const { return lowest_; }
  int highest() const { return highest_; }
  const double* masses_from(int bin) const { return mass_.data() + index(bin); }

 private:
  std::size_t index(int bin) const { return static_cast<std::size_t>(bin + pad_); }

  void trim_empty_ends() {
    while (lowest_ < highest_ && mass_[index(lowest_)] == 0.0) ++lowest_;
    while (highest_ > lowest_ && mass_[index(highest_)] == 0.0) --highest_;
  }

  int pad_;
  int centre_;
  std::vector<double> mass_, spare_;
  int lowest_, highest_;
};

// P(n > x) for Gaussian n of rms sigma: erfc(x / (sigma sqrt 2)) / 2.
double gaussian_tail(double x, double sigma) { return 0.5 * std::erfc(x / (sigma * std::sqrt(2.0))); }

// The noise's mass in each bin m = -M..M: P((m - 1/2)h <= n < (m + 1/2)h),
// each from the tail functions so the far bins keep their relative precision.
std::vector<double> noise_kernel(double sigma, double bin) {
  if (!(sigma > 0.0)) return {1.0};
  int reach = static_cast<int>(std::ceil(kNoiseReach * sigma / bin));
  std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
  kernel[reach] = std::erf(0.5 * bin / (sigma * std::sqrt(2.0)));
  for (int m = 1; m <= reach; ++m)
    kernel[reach + m] = kernel[reach - m] =
        gaussian_tail((m - 0.5) * bin, sigma) - gaussian_tail((m + 0.5) * bin, sigma);
  return kernel;
}

// The masses of a run of bins counted from one end, with their running sums:
// one tail of a distribution, seen from that end. With noise a bin's mass
// is spread evenly over the bin; without, it is an atom at the bin's centre.
class tail {
 public:
  tail(std::vector<double> masses, bool spread)
      : mass_(std::move(masses)), cumulative_(mass_.size() + 1, 0.0), spread_(spread) {
    for (std::size_t i = 0; i < mass_.size(); ++i) cumulative_[i + 1] = cumulative_[i] + mass_[i];
  }

  // The mass strictly within `bins` bins of the end.
  double mass_within(double bins) const {
    if (!(bins > 0.0)) return 0.0;
    if (bins >= static_cast<double>(mass_.size())) return cumulative_.back();
    auto i = static_cast<std::size_t>(bins);
    double inside = bins - static_cast<double>(i);
    return cumulative_[i] + mass_[i] * (spread_ ? inside : (inside > 0.5 ? 1.0 : 0.0));
  }

  // The inverse: how many bins from the end hold the mass b.
  double bins_holding(double b) const {
    auto above = std::upper_bound(cumulative_.begin(), cumulative_.end(), b);
    auto i = std::min(static_cast<std::size_t>(above - cumulative_.begin()) - 1, mass_.size() - 1);
    if (!spread_) return static_cast<double>(i) + 0.5;
    double inside = mass_[i] > 0.0 ? std::min(1.0, (b - cumulative_[i]) / mass_[i]) : 1.0;
    return static_cast<double>(i) + inside;
  }

 private:
  std::vector<double> mass_;
  std::vector<double> cumulative_;
  bool spread_;
};

// The distribution of ISI plus noise (the received value less a0*c0), on
// bins of width bin_v from floor_v up to ceiling_v, with a tail from each end
// so that both ends keep their relative precision.
struct noisy_isi {
  double bin_v;
  double floor_v;
  double ceiling_v;
  tail from_below;
  tail from_above;

  double probability_below(double u) const { return from_below.mass_within((u - floor_v) / bin_v); }
  double probability_above(double u) const { return from_above.mass_within((ceiling_v - u) / bin_v); }
  // The u with P(< u) = b, and the u with P(> u) = b.
  double quantile_below(double b) const { return floor_v + bin_v * from_below.bins_holding(b); }
  double quantile_above(double b) const { return ceiling_v - bin_v * from_above.bins_holding(b); }
};

// The cursors' swings as independent, equally likely +-swing terms: A*c for
// NRZ; a uniform PAM4 symbol is (2A/3) s1 + (A/3) s2 with s1, s2 independent
// +-1, so each PAM4 cursor is two NRZ ones.
std::vector<double> binary_swings(const std::vector<double>& cursors, double amplitude, modulation symbols) {
  std::vector<double> swings;
  for (double c : cursors) {
    if (symbols == modulation::pam4)
      swings.insert(swings.end(), {2.0 * amplitude / 3.0 * c, amplitude / 3.0 * c});
    else
      swings.push_back(amplitude * c);
  }
  return swings;
}

// The distribution of the sum of the +-swings, swing by swing from the
// smallest: the occupied bins then grow slowly, and each swing costs only the
// bins occupied. `margin` spare bins on each side take the noise later.
isi_distribution isi_of(std::vector<double> swings, double bin, int margin, bool noisy) {
  for (double& c : swings) c = std::abs(c) / bin;
  std::sort(swings.begin(), swings.end());
  int half_width = margin + 1, largest = 0;
  for (double s : swings) {
    half_width += static_cast<int>(std::floor(s)) + 1;
    largest = std::max(largest, static_cast<int>(std::floor(s)));
  }
  isi_distribution isi(half_width, largest + 1);
  double carried = 0.0;  // without noise: the rounding error so far, in bins
  for (double s : swings) {
    double shift = s;
    if (!noisy) {
      shift = std::round(s + carried);
      carried += s - shift;
    }
    if (shift > 0.0) isi.add_cursor(shift);
  }
  return isi;
}

// The ISI's masses convolved with the noise kernel, one dot product per
// output bin (direct, not FFT, so the tails keep their relative precision).
std::vector<double> convolved_with_noise(const isi_distribution& isi, const std::vector<double>& kernel) {
  int reach = static_cast<int>(kernel.size() / 2);
  int lowest = isi.lowest(), highest = isi.highest();
  std::vector<double> masses(static_cast<std::size_t>(highest - lowest + 1 + 2 * reach));
  for (int j = 0; j < static_cast<int>(masses.size()); ++j) {
    int bin = lowest - reach + j;  // output bin; kernel tap t reads ISI bin (bin - reach + t)
    int first_tap = std::max(0, lowest - bin + reach), last_tap = std::min(2 * reach, highest - bin + reach);
    int taps = last_tap - first_tap + 1;
    masses[j] = const_vector_map(kernel.data() + first_tap, taps)
                    .dot(const_vector_map(isi.masses_from(bin - reach + first_tap), taps));
  }
  return masses;
}

// Masses on bins of width bin_v, the first bin's lower edge at floor_v.
struct binned {
  double floor_v = 0.0;
  std::vector<double> masses;
};

// An aggressor's crosstalk (atoms on whole bins around 0) convolved in,
// directly: one scaled copy of the received masses per crosstalk bin.
binned with_crosstalk(const binned& received, const isi_distribution& crosstalk, double bin) {
  int lowest = crosstalk.lowest(), count = crosstalk.highest() - lowest + 1;
  auto n = static_cast<Eigen::Index>(received.masses.size());
  binned sum{received.floor_v + (lowest - crosstalk.centre()) * bin,
             std::vector<double>(received.masses.size() + static_cast<std::size_t>(count) - 1, 0.0)};
  const double* mass = crosstalk.masses_from(lowest);
  const_array_map in(received.masses.data(), n);
  for (int t = 0; t < count; ++t)
    if (mass[t] > 0.0) array_map(sum.masses.data() + t, n) += mass[t] * in;
  array_map all(sum.masses.data(), static_cast<Eigen::Index>(sum.masses.size()));
  all = (all < kNegligible).select(0.0, all);
  return sum;
}

noisy_isi tails_of(binned received, double bin, bool spread) {
  double ceiling_v = received.floor_v + static_cast<double>(received.masses.size()) * bin;
  std::vector<double> reversed(received.masses.rbegin(), received.masses.rend());
  return {bin, received.floor_v, ceiling_v, tail(std::move(received.masses), spread),
          tail(std::move(reversed), spread)};
}

double floored(double ber) { return std::max(ber, kNegligible); }

// The received value less a0*c0 at one whole-sample offset from the peak,
// with c0 there.
struct offset_distribution {
  double main = 0.0;
  double reach = 0.0;  // the largest |ISI + crosstalk| of any pattern, volts
  noisy_isi received;
};
using shared_distribution = std::shared_ptr<const offset_distribution>;

// The value of the eye at phase phi given a0, with the sampling jitter: the
// mixture over whole-sample offsets j of the distributions at phi + j.
class received_mixture {
 public:
  struct term {
    double weight;
    shared_distribution at;
  };

  received_mixture() = default;
  received_mixture(std::vector<term> terms, bool noisy) : terms_(std::move(terms)), noisy_(noisy) {}

  // P(y < v | a0 = level) and P(y > v | a0 = level).
  double below(double v, double level) const {
    double p = 0.0;
    for (const term& t : terms_) p += t.weight * t.at->received.probability_below(v - level * t.at->main);
    return p;
  }
  double above(double v, double level) const {
    double p = 0.0;
    for (const term& t : terms_) p += t.weight * t.at->received.probability_above(v - level * t.at->main);
    return p;
  }

  // The v with P(y < v | level) = b: an eye's upper inner edge. Without
  // noise no pattern lies below the peak-distortion rail, so the edge, read
  // at bin centres, is held to it exactly.
  double upper_edge(double b, double level) const {
    double edge = solved(
        b, [&](const term& t, double p) { return level * t.at->main + t.at->received.quantile_below(p); },
        [&](double v) { return below(v, level) <= b; });
    if (noisy_) return edge;
    double rail = INFINITY;
    for (const term& t : terms_) rail = std::min(rail, level * t.at->main - t.at->reach);
    return std::max(edge, rail);
  }

  // The v with P(y > v | level) = b: an eye's lower inner edge.
  double lower_edge(double b, double level) const {
    double edge = solved(
        b, [&](const term& t, double p) { return level * t.at->main + t.at->received.quantile_above(p); },
        [&](double v) { return above(v, level) > b; });
    if (noisy_) return edge;
    double rail = -INFINITY;
    for (const term& t : terms_) rail = std::max(rail, level * t.at->main + t.at->reach);
    return std::min(edge, rail);
  }

  // The BER of deciding at threshold v between the levels low < high:
  // 1/2 P(y < v | high) + 1/2 P(y > v | low).
  double decision_ber(double v, double low, double high) const {
    return floored(0.5 * below(v, high) + 0.5 * above(v, low));
  }

  // The smallest decision BER over the thresholds between the rails
  // low*c0 and high*c0: the symbol error ratio at the best threshold. Each
  // component's BER is linear (noise) or constant (none) between its bins'
  // edges (centres), so its minimum lies on one of them: those of the
  // heaviest component are tried, and the mid-point.
  double smallest_decision_ber(double low, double high, double c0) const {
    double from = std::min(low * c0, high * c0), to = std::max(low * c0, high * c0);
    double best = decision_ber(0.5 * (low + high) * c0, low, high);
    const term& heaviest = *std::max_element(
        terms_.begin(), terms_.end(), [](const term& x, const term& y) { return x.weight < y.weight; });
    const noisy_isi& r = heaviest.at->received;
    double grid = r.floor_v + (noisy_ ? 0.0 : 0.5 * r.bin_v);
    for (double level : {low, high}) {
      double origin = level * heaviest.at->main + grid;
      for (double k = std::ceil((from - origin) / r.bin_v); origin + k * r.bin_v <= to; ++k)
        best = std::min(best, decision_ber(origin + k * r.bin_v, low, high));
    }
    return best;
  }

 private:
  using own_edge = std::function<double(const term&, double probability)>;

  // The edge where the mixture's probability reaches b: a single component's
  // own quantile at b / weight; else bisection on `holds` (true below the
  // edge, false above) between the smallest and the largest of the
  // components' own edges at b, which bracket the mixture's.
  double solved(double b, const own_edge& own, const std::function<bool(double)>& holds) const {
    if (terms_.size() == 1) return own(terms_[0], b / terms_[0].weight);
    double low = INFINITY, high = -INFINITY;
    for (const term& t : terms_) {
      low = std::min(low, own(t, b));
      high = std::max(high, own(t, b));
    }
    double tolerance = kEdgeTolerance * terms_[0].at->received.bin_v;
    for (int step = 0; step < 200 && high - low > tolerance; ++step) {
      double mid = 0.5 * (low + high);
      (holds(mid) ? low : high) = mid;
    }
    return 0.5 * (low + high);
  }

  std::vector<term> terms_;
  bool noisy_ = false;
};

// An aggressor as the phases see it: its samples, their run of at least
// kSpanLevel of the victim's peak, and its shift.
struct crosstalk_source {
  const std::vector<double>* samples;
  sample_run run;
  int shift;
};

// The cursors at one sampling offset from the peak: c0 = p(peak + offset), 0
// outside the array, every other ck = p(peak + offset + k*a) inside the span,
// and every cursor of each aggressor there (all of them random).
struct phase_cursors {
  double main = 0.0;
  std::vector<double> others;
  std::vector<std::vector<double>> crosstalk;

  // sum |ck| over the ISI and crosstalk cursors.
  double interference() const {
    double sum = sum_of_magnitudes(others);
    for (const std::vector<double>& x : crosstalk) sum += sum_of_magnitudes(x);
    return sum;
  }
};

// One eye: between the symbol levels low < high, volts per volt of c0.
struct eye_levels {
  double low;
  double high;
};

// Everything the phases are measured with, fixed before any of them is.
struct eye_setup {
  const path_pulse* pulse = nullptr;
  const statistical_eye_settings* settings = nullptr;
  pulse_span span;
  std::vector<crosstalk_source> aggressors;
  int first_offset = 0;  // the UI's first phase, samples from the peak
  double bin = 0.0;
  std::vector<double> kernel;  // the noise's mass per bin
  jitter_weights jitter;
  std::vector<eye_levels> eyes;  // lowest first
  std::vector<double> bers;      // the contour BERs and the target, highest first
  std::size_t target = 0;        // the target's entry in bers
  std::vector<double> rows;      // the thresholds of the map and the vertical bathtub

  bool noisy() const { return kernel.size() > 1; }
  double amplitude() const { return settings->amplitude; }
  int samples_per_ui() const { return pulse->samples_per_ui; }
};

double main_cursor_at(const eye_setup& setup, int offset) {
  const std::vector<double>& p = setup.pulse->samples;
  int main = setup.span.peak + offset;
  return main >= 0 && main < static_cast<int>(p.size()) ? p[main] : 0.0;
}

phase_cursors cursors_at(const eye_setup& setup, int offset) {
  int a = setup.samples_per_ui(), main = setup.span.peak + offset;
  phase_cursors cursors;
  cursors.main = main_cursor_at(setup, offset);
  cursors.others = samples_of_phase(setup.pulse->samples, setup.span.run, main, a, main);
  for (const crosstalk_source& x : setup.aggressors)
    cursors.crosstalk.push_back(samples_of_phase(*x.samples, x.run, main - x.shift, a, -1));
  return cursors;
}

// The victim's side of one offset: c0, the reach of its ISI, ISI plus noise.
struct victim_distribution {
  double main = 0.0;
  double reach = 0.0;
  binned received;
};

victim_distribution victim_at(const eye_setup& setup, int offset) {
  phase_cursors cursors = cursors_at(setup, offset);
  int reach = static_cast<int>(setup.kernel.size() / 2);
  double amplitude = setup.amplitude();
  isi_distribution isi = isi_of(binary_swings(cursors.others, amplitude, setup.settings->symbols), setup.bin,
                                reach, setup.noisy());
  return {cursors.main,
          amplitude * sum_of_magnitudes(cursors.others),
          {(isi.lowest() - reach - isi.centre() - 0.5) * setup.bin, convolved_with_noise(isi, setup.kernel)}};
}

// One offset's distributions without and with the aggressors' crosstalk
// (the same one when there are none).
struct offset_pair {
  shared_distribution clean;
  shared_distribution full;
};

offset_pair distributions_at(const eye_setup& setup, int offset, victim_distribution victim) {
  auto distribution = [&](double reach, binned received) {
    return std::make_shared<const offset_distribution>(
        offset_distribution{victim.main, reach, tails_of(std::move(received), setup.bin, setup.noisy())});
  };
  if (setup.aggressors.empty()) {
    shared_distribution only = distribution(victim.reach, std::move(victim.received));
    return {only, only};
  }
  binned received = victim.received;
  double reach = victim.reach, amplitude = setup.amplitude();
  for (const std::vector<double>& x : cursors_at(setup, offset).crosstalk) {
    if (x.empty()) continue;
    isi_distribution crosstalk =
        isi_of(binary_swings(x, amplitude, setup.settings->symbols), setup.bin, 0, setup.noisy());
    received = with_crosstalk(received, crosstalk, setup.bin);
    reach += amplitude * sum_of_magnitudes(x);
  }
  return {distribution(victim.reach, std::move(victim.received)), distribution(reach, std::move(received))};
}

// The distributions of every offset the UI's phases and their jitter
// reach, each built once, side by side on the threads, and shared by all
// the phases that mix it: memory and work do not grow with the threads.
class offset_distributions {
 public:
  explicit offset_distributions(const eye_setup& setup);

  // The mixtures without and with crosstalk at the phase `offset`.
  std::pair<received_mixture, received_mixture> mixtures_at(int offset) const {
    const jitter_weights& jitter = setup_.jitter;
    std::vector<received_mixture::term> clean, full;
    for (std::size_t k = 0; k < jitter.weights.size(); ++k) {
      double weight = jitter.weights[k];
      if (!(weight > 0.0)) continue;
      const offset_pair& pair = pairs_[static_cast<std::size_t>(offset + jitter.first - first_) + k];
      clean.push_back({weight, pair.clean});
      full.push_back({weight, pair.full});
    }
    return {received_mixture(std::move(clean), setup_.noisy()),
            received_mixture(std::move(full), setup_.noisy())};
  }

 private:
  const eye_setup& setup_;
  int first_;
  std::vector<offset_pair> pairs_;
};

// Everything measured at one sampling phase, for one eye.
struct phase_figures {
  std::vector<double> upper_v;  // per BER level
  std::vector<double> lower_v;
  double bathtub_ber = 0.0;
  std::vector<double> row_ber;  // the decision BER at each voltage row
};

phase_figures figures_at(const received_mixture& received, eye_levels eye, double c0,
                         const eye_setup& setup) {
  phase_figures figures;
  for (double b : setup.bers) {
    figures.upper_v.push_back(received.upper_edge(b, eye.high));
    figures.lower_v.push_back(received.lower_edge(b, eye.low));
  }
  figures.bathtub_ber = received.decision_ber(0.5 * (eye.low + eye.high) * c0, eye.low, eye.high);
  for (double v : setup.rows) figures.row_ber.push_back(received.decision_ber(v, eye.low, eye.high));
  return figures;
}

// Upper minus lower edge at the target BER.
double opening_at(const received_mixture& received, eye_levels eye, const eye_setup& setup) {
  double b = setup.bers[setup.target];
  return received.upper_edge(b, eye.high) - received.lower_edge(b, eye.low);
}

// Threads for `items` independent pieces of work.
int worker_count(unsigned threads, int items) {
  auto count = static_cast<unsigned>(threads_to_use(static_cast<int>(threads)));
  return static_cast<int>(std::min(count, static_cast<unsigned>(std::max(items, 1))));
}

// Runs work(i) for every item; thread t takes items t, t + T, ... Each
// item depends on itself alone, so the split changes nothing.
void for_each_item(int items, unsigned threads, const std::function<void(int)>& work) {
  int stride = worker_count(threads, items);
  run_on_threads(stride, [&](int t) {
    for (int i = t; i < items; i += stride) work(i);
  });
}

offset_distributions::offset_distributions(const eye_setup& setup)
    : setup_(setup), first_(setup.first_offset + setup.jitter.first) {
  int count = setup.samples_per_ui() + static_cast<int>(setup.jitter.weights.size()) - 1;
  pairs_.resize(static_cast<std::size_t>(count));
  for_each_item(count, setup.settings->threads, [&](int k) {
    pairs_[static_cast<std::size_t>(k)] = distributions_at(setup, first_ + k, victim_at(setup, first_ + k));
  });
}

// One eye's best phase so far within a block of phases, with its mixture.
struct best_phase {
  int phase = -1;
  double opening = 0.0;
  received_mixture received;
};

struct phase_sweep {
  std::vector<std::vector<phase_figures>> figures;  // [eye][phase]
  std::vector<std::vector<double>> clean_opening;   // [eye][phase]: without crosstalk (aggressors only)
  std::vector<std::vector<best_phase>> bests;       // [block][eye]
};

// Every phase of the UI, each block of consecutive phases on one thread.
// Each phase's figures depend on that phase alone, so the split changes
// nothing; each block keeps its own best phase's mixture per eye, and the
// first best phase of the UI is the first best of its block.
phase_sweep sweep_phases(const eye_setup& setup) {
  int a = setup.samples_per_ui(), blocks = worker_count(setup.settings->threads, a);
  std::size_t eyes = setup.eyes.size();
  phase_sweep sweep{
      std::vector<std::vector<phase_figures>>(eyes, std::vector<phase_figures>(static_cast<std::size_t>(a))),
      std::vector<std::vector<double>>(eyes, std::vector<double>(static_cast<std::size_t>(a))),
      std::vector<std::vector<best_phase>>(static_cast<std::size_t>(blocks), std::vector<best_phase>(eyes))};
  const offset_distributions distributions(setup);
  run_on_threads(blocks, [&](int block) {
    for (int i = a * block / blocks; i < a * (block + 1) / blocks; ++i) {
      int offset = setup.first_offset + i;
      auto [clean, full] = distributions.mixtures_at(offset);
      for (std::size_t e = 0; e < eyes; ++e) {
        phase_figures figures = figures_at(full, setup.eyes[e], main_cursor_at(setup, offset), setup);
        double opening = figures.upper_v[setup.target] - figures.lower_v[setup.target];
        best_phase& best = sweep.bests[block][e];
        if (best.phase < 0 || opening > best.opening) best = {i, opening, full};
        if (!setup.aggressors.empty()) sweep.clean_opening[e][i] = opening_at(clean, setup.eyes[e], setup);
        sweep.figures[e][i] = std::move(figures);
      }
    }
  });
  return sweep;
}

const received_mixture& mixture_at(const phase_sweep& sweep, std::size_t eye, int phase) {
  for (const std::vector<best_phase>& block : sweep.bests)
    if (block[eye].phase == phase) return block[eye].received;
  throw std::logic_error("statistical eye: the best phase was not kept");
}

// The contour BERs and the target, from the highest to the lowest.
std::vector<double> ber_levels(double target) {
  std::vector<double> levels(std::begin(kContourBers), std::end(kContourBers));
  auto same = [target](double b) { return std::abs(b - target) <= 1e-9 * target; };
  if (std::none_of(levels.begin(), levels.end(), same)) levels.push_back(target);
  std::sort(levels.begin(), levels.end(), std::greater<>());
  return levels;
}

std::size_t level_of(const std::vector<double>& levels, double target) {
  auto nearest = [target](double x, double y) { return std::abs(x - target) < std::abs(y - target); };
  return static_cast<std::size_t>(std::min_element(levels.begin(), levels.end(), nearest) - levels.begin());
}

// Evenly spaced voltages over the received value's whole range at any phase.
std::vector<double> voltage_rows(const std::vector<phase_cursors>& cursors,
                                 const statistical_eye_settings& s) {
  double reach = 0.0;
  for (const phase_cursors& c : cursors)
    reach = std::max(reach, s.amplitude * (std::abs(c.main) + c.interference()));
  reach += kMapMarginSigmas * s.noise_rms;
  std::vector<double> rows(static_cast<std::size_t>(s.voltage_rows));
  for (int r = 0; r < s.voltage_rows; ++r) rows[r] = -reach + 2.0 * reach * r / (s.voltage_rows - 1);
  return rows;
}

// The run of open phases (opening above 0) around the best one, in samples.
int open_run(const std::vector<double>& opening, int best) {
  if (!(opening[best] > 0.0)) return 0;
  int first = best, last = best;
  while (first > 0 && opening[first - 1] > 0.0) --first;
  while (last + 1 < static_cast<int>(opening.size()) && opening[last + 1] > 0.0) ++last;
  return last - first + 1;
}

// The swing between the levels over bins_per_swing, but never finer than
// the noise's sigma over bins_per_swing / 16 (256 bins per sigma at the
// default) or than the ISI's reach over kMostIsiBins: a pulse far below the
// noise, or one whose largest sample is small beside its other cursors,
// would otherwise ask for billions of bins, and its eye is shut anyway.
constexpr double kMostIsiBins = 65536.0;
double voltage_bin(double swing, double isi_reach, const statistical_eye_settings& s) {
  double bins_per_sigma = s.bins_per_swing / 16.0;
  return std::max({swing / s.bins_per_swing, s.noise_rms / bins_per_sigma, isi_reach / kMostIsiBins});
}

// The symbol levels, volts per volt of c0, lowest first.
std::vector<double> symbol_levels(const statistical_eye_settings& s) {
  if (s.symbols == modulation::pam4)
    return {-s.amplitude, -s.amplitude / 3.0, s.amplitude / 3.0, s.amplitude};
  return {-s.amplitude, s.amplitude};
}

// The grid is the same whatever the aggressors' shifts: the ISI's reach is
// the victim's largest over the phases plus each aggressor's largest.
eye_setup setup_of(const path_pulse& pulse, const statistical_eye_settings& s) {
  eye_setup setup;
  setup.pulse = &pulse;
  setup.settings = &s;
  setup.span = span_of(pulse.samples);
  double level = kSpanLevel * pulse.samples[setup.span.peak];
  for (const aggressor_pulse& x : s.aggressors)
    setup.aggressors.push_back({&x.samples, run_above(x.samples, level), x.shift});
  const int a = pulse.samples_per_ui;
  setup.first_offset = -(a / 2);
  std::vector<phase_cursors> cursors;
  double isi_reach = 0.0;
  std::vector<double> crosstalk_reach(s.aggressors.size(), 0.0);
  for (int i = 0; i < a; ++i) {
    cursors.push_back(cursors_at(setup, setup.first_offset + i));
    isi_reach = std::max(isi_reach, s.amplitude * sum_of_magnitudes(cursors.back().others));
    for (std::size_t k = 0; k < crosstalk_reach.size(); ++k)
      crosstalk_reach[k] =
          std::max(crosstalk_reach[k], s.amplitude * sum_of_magnitudes(cursors.back().crosstalk[k]));
  }
  for (double reach : crosstalk_reach) isi_reach += reach;
  setup.bin = voltage_bin(2.0 * s.amplitude * pulse.samples[setup.span.peak], isi_reach, s);
  setup.kernel = noise_kernel(s.noise_rms, setup.bin);
  setup.jitter = sampling_jitter_weights(s.rj_ui * a, s.dj_ui * a);
  std::vector<double> levels = symbol_levels(s);
  for (std::size_t e = 0; e + 1 < levels.size(); ++e) setup.eyes.push_back({levels[e], levels[e + 1]});
  setup.bers = ber_levels(s.ber);
  setup.target = level_of(setup.bers, s.ber);
  setup.rows = voltage_rows(cursors, s);
  return setup;
}

statistical_eye eye_from(const eye_setup& setup, const phase_sweep& sweep, std::size_t e) {
  const statistical_eye_settings& s = *setup.settings;
  const std::vector<phase_figures>& figures = sweep.figures[e];
  const int a = setup.samples_per_ui();
  const eye_levels levels = setup.eyes[e];
  statistical_eye eye;
  eye.ber = s.ber;
  eye.noise_rms = s.noise_rms;
  eye.amplitude = s.amplitude;
  eye.symbols = s.symbols;
  eye.rj_ui = s.rj_ui;
  eye.dj_ui = s.dj_ui;
  eye.bin_v = setup.bin;
  eye.samples_per_ui = a;
  for (int i = 0; i < a; ++i) {
    eye.phase_ui.push_back(static_cast<double>(setup.first_offset + i) / a);
    eye.opening_v.push_back(figures[i].upper_v[setup.target] - figures[i].lower_v[setup.target]);
  }
  int best =
      static_cast<int>(std::max_element(eye.opening_v.begin(), eye.opening_v.end()) - eye.opening_v.begin());
  phase_cursors at_best = cursors_at(setup, setup.first_offset + best);
  eye.best_phase_index = setup.first_offset + best;
  eye.best_phase_ui = eye.phase_ui[best];
  eye.main_cursor_v = at_best.main;
  eye.eye_height = std::max(0.0, eye.opening_v[best]);
  int open = open_run(eye.opening_v, best);
  eye.eye_width_ui = static_cast<double>(open) / a;
  eye.eye_width_s = open * setup.pulse->sample_interval;
  eye.worst_case_eye_height =
      2.0 * s.amplitude *
      ((levels.high - levels.low) / (2.0 * s.amplitude) * at_best.main - at_best.interference());
  eye.threshold_v = 0.5 * (levels.low + levels.high) * at_best.main;
  eye.ser = mixture_at(sweep, e, best).smallest_decision_ber(levels.low, levels.high, at_best.main);
  for (const std::vector<double>& x : at_best.crosstalk)
    eye.peak_crosstalk_v.push_back(s.amplitude * sum_of_magnitudes(x));
  const std::vector<double>& clean = sweep.clean_opening[e];
  eye.eye_height_without_crosstalk = setup.aggressors.empty()
                                         ? eye.eye_height
                                         : std::max(0.0, *std::max_element(clean.begin(), clean.end()));

  for (std::size_t level = 0; level < setup.bers.size(); ++level) {
    ber_contour contour{setup.bers[level], eye.phase_ui, {}, {}};
    for (const phase_figures& f : figures) {
      contour.upper_v.push_back(f.upper_v[level]);
      contour.lower_v.push_back(f.lower_v[level]);
    }
    eye.contours.push_back(std::move(contour));
  }
  eye.bathtub.phase_ui = eye.phase_ui;
  for (const phase_figures& f : figures) eye.bathtub.ber.push_back(f.bathtub_ber);
  eye.vertical_bathtub = {setup.rows, figures[best].row_ber};
  eye.map.phase_ui = eye.phase_ui;
  eye.map.voltage_v = setup.rows;
  for (std::size_t r = 0; r < setup.rows.size(); ++r)
    for (const phase_figures& f : figures) eye.map.log10_ber.push_back(std::log10(f.row_ber[r]));
  return eye;
}

// Every eye of the symbols, lowest first.
std::vector<statistical_eye> eyes_of(const eye_setup& setup) {
  phase_sweep sweep = sweep_phases(setup);
  std::vector<statistical_eye> eyes;
  for (std::size_t e = 0; e < setup.eyes.size(); ++e) eyes.push_back(eye_from(setup, sweep, e));
  return eyes;
}

std::size_t smallest_eye(const std::vector<statistical_eye>& eyes) {
  auto lower = [](const statistical_eye& x, const statistical_eye& y) { return x.eye_height < y.eye_height; };
  return static_cast<std::size_t>(std::min_element(eyes.begin(), eyes.end(), lower) - eyes.begin());
}

// PAM4 at the top: the smallest eye, with the three eyes and a map of all
// four levels, each voltage row from the eye whose mid-point threshold at
// that phase is nearest.
statistical_eye with_every_eye(std::vector<statistical_eye> eyes, const eye_setup& setup) {
  statistical_eye top = eyes[smallest_eye(eyes)];
  const std::size_t phases = top.phase_ui.size();
  for (std::size_t i = 0; i < phases; ++i) {
    double c0 = main_cursor_at(setup, setup.first_offset + static_cast<int>(i));
    for (std::size_t r = 0; r < setup.rows.size(); ++r) {
      auto distance = [&](eye_levels e) { return std::abs(setup.rows[r] - 0.5 * (e.low + e.high) * c0); };
      std::size_t nearest = 0;
      for (std::size_t e = 1; e < setup.eyes.size(); ++e)
        if (distance(setup.eyes[e]) < distance(setup.eyes[nearest])) nearest = e;
      top.map.log10_ber[r * phases + i] = eyes[nearest].map.at(r, i);
    }
  }
  top.eyes = std::move(eyes);
  return top;
}

void check(bool ok, const char* problem) {
  if (!ok) throw host_error(exit_code::bad_input, std::string("statistical eye: ") + problem);
}

bool all_finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

void check_inputs(const path_pulse& pulse, const statistical_eye_settings& s) {
  check(!pulse.samples.empty(), "the pulse response is empty");
  check(all_finite(pulse.samples), "the pulse response holds a value that is not a finite number");
  check(*std::max_element(pulse.samples.begin(), pulse.samples.end()) > 0.0,
        "the pulse response's largest sample is not positive");
  check(pulse.samples_per_ui >= 1, "samples per UI must be at least 1");
  check(pulse.sample_interval > 0.0 && std::isfinite(pulse.sample_interval),
        "the sample interval must be positive");
  check(s.amplitude > 0.0 && std::isfinite(s.amplitude), "the amplitude must be positive");
  check(s.noise_rms >= 0.0 && std::isfinite(s.noise_rms), "the noise rms must be zero or positive");
  check(s.ber > 0.0 && s.ber < 0.5, "the BER target must lie between 0 and 0.5");
  check(s.bins_per_swing >= 16, "at least 16 bins per swing are needed");
  check(s.voltage_rows >= 2, "at least 2 voltage rows are needed");
  check(s.rj_ui >= 0.0 && s.rj_ui <= 1.0, "the random jitter must lie between 0 and 1 UI rms");
  check(s.dj_ui >= 0.0 && s.dj_ui <= 4.0, "the deterministic jitter must lie between 0 and 4 UI");
  for (const aggressor_pulse& x : s.aggressors) {
    check(x.shift >= 0 && x.shift < pulse.samples_per_ui,
          "an aggressor's shift must lie between 0 and the samples per UI less one");
    check(all_finite(x.samples), "an aggressor's pulse holds a value that is not a finite number");
  }
}

}  // namespace

statistical_eye compute_statistical_eye(const path_pulse& pulse, const statistical_eye_settings& settings) {
  check_inputs(pulse, settings);
  eye_setup setup = setup_of(pulse, settings);
  std::vector<statistical_eye> eyes = eyes_of(setup);
  if (eyes.size() == 1) return std::move(eyes.front());
  return with_every_eye(std::move(eyes), setup);
}

// The crosstalk sweep's distributions in memory at once, at most (or one
// shift's, when its jitter alone reaches further).
constexpr int kMostSweptDistributions = 512;

std::vector<int> worst_aggressor_shifts(const path_pulse& pulse, const statistical_eye_settings& settings) {
  check_inputs(pulse, settings);
  std::vector<int> shifts;
  if (settings.aggressors.empty()) return shifts;
  const eye_setup with_all = setup_of(pulse, settings);
  eye_setup without = with_all;
  without.aggressors.clear();
  std::vector<statistical_eye> clean = eyes_of(without);
  const int phase = clean[smallest_eye(clean)].best_phase_index;

  // The victim's side at the offsets the phase's jitter reaches, shared by
  // every aggressor and shift.
  const jitter_weights& jitter = with_all.jitter;
  const int first = phase + jitter.first, count = static_cast<int>(jitter.weights.size());
  std::vector<victim_distribution> victims(static_cast<std::size_t>(count));
  for_each_item(count, settings.threads, [&](int k) {
    if (jitter.weights[k] > 0.0) victims[k] = victim_at(with_all, first + k);
  });
  const int a = pulse.samples_per_ui;
  // The shifts go in groups whose distributions are all built at once, on
  // every thread: at most kMostSweptDistributions in memory, however many
  // threads there are and however far the jitter reaches.
  const int group = std::clamp(kMostSweptDistributions / count, 1, a);
  for (const crosstalk_source& aggressor : with_all.aggressors) {
    std::vector<double> smallest_opening(static_cast<std::size_t>(a));
    auto placed = [&](int shift) {
      eye_setup alone = with_all;
      alone.aggressors = {aggressor};
      alone.aggressors[0].shift = shift;
      return alone;
    };
    for (int from = 0; from < a; from += group) {
      int shifts_here = std::min(group, a - from);
      std::vector<shared_distribution> built(static_cast<std::size_t>(shifts_here * count));
      for_each_item(shifts_here * count, settings.threads, [&](int item) {
        int shift = from + item / count, k = item % count;
        if (jitter.weights[k] > 0.0)
          built[item] = distributions_at(placed(shift), first + k, victims[k]).full;
      });
      for_each_item(shifts_here, settings.threads, [&](int i) {
        eye_setup alone = placed(from + i);
        std::vector<received_mixture::term> terms;
        for (int k = 0; k < count; ++k)
          if (jitter.weights[k] > 0.0) terms.push_back({jitter.weights[k], built[i * count + k]});
        received_mixture received(std::move(terms), alone.noisy());
        double smallest = INFINITY;
        for (eye_levels eye : alone.eyes) smallest = std::min(smallest, opening_at(received, eye, alone));
        smallest_opening[from + i] = smallest;
      });
    }
    shifts.push_back(static_cast<int>(std::min_element(smallest_opening.begin(), smallest_opening.end()) -
                                      smallest_opening.begin()));
  }
  return shifts;
}

double noise_gain(const std::vector<double>& unit_sample_response) {
  double sum = 0.0;
  for (double h : unit_sample_response) sum += h * h;
  return std::sqrt(sum);
}

}  // namespace tapline::host
