#include "tools/host/analysis/statistical_eye.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "tools/host/analysis/worker_threads.h"
#include "tools/host/output/host_error.h"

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
//   that bounds them;
// - the noise kernel is cut at +-12 sigma: BERs that only the Gaussian's
//   tail beyond could reach (below about 1e-33) come out lower, at worst as
//   the floor;
// - probabilities below 1e-300 are dropped and BERs floored there;
// - within a bin the CDF is linear (noise) or steps at the centre (none).
namespace tapline::host {

namespace {

constexpr double kSpanLevel = 1e-4;     // cursors cover the samples of at least this fraction of the peak
constexpr double kNegligible = 1e-300;  // probabilities below are flushed to zero (no subnormal arithmetic)
// The noise kernel's half-width in sigma: the Gaussian's tails beyond hold
// 2e-33 of its mass, far below the lowest BER of interest (1e-18).
constexpr double kNoiseReach = 12.0;
constexpr double kContourBers[] = {1e-3, 1e-6, 1e-9, 1e-12, 1e-15};
constexpr double kMapMarginSigmas = 6.0;  // the map reaches this far beyond the outermost rail

using array_map = Eigen::Map<Eigen::ArrayXd>;
using const_array_map = Eigen::Map<const Eigen::ArrayXd>;
using const_vector_map = Eigen::Map<const Eigen::VectorXd>;

// Where the pulse peaks, and the first and last samples of at least
// kSpanLevel of that peak.
struct pulse_span {
  int peak = 0;
  int first = 0;
  int last = 0;
};

// A flat top (an ideal channel's pulse is one UI of equal samples) peaks
// in its middle, so the phases around the peak cover the whole flat UI.
pulse_span span_of(const std::vector<double>& p) {
  auto peak = std::max_element(p.begin(), p.end());
  auto plateau_end = std::find_if(peak, p.end(), [&](double v) { return v != *peak; });
  double level = kSpanLevel * *peak;
  auto large = [level](double v) { return std::abs(v) >= level; };
  auto first = std::find_if(p.begin(), p.end(), large);
  auto last = std::find_if(p.rbegin(), p.rend(), large).base() - 1;
  return {static_cast<int>((peak - p.begin()) + (plateau_end - peak) / 2),
          static_cast<int>(first - p.begin()), static_cast<int>(last - p.begin())};
}

// The cursors at one sampling phase: c0 = p(peak + offset), 0 outside the
// array, and every other ck = p(peak + offset + k*a) inside the span.
struct phase_cursors {
  double main = 0.0;
  std::vector<double> others;
};

phase_cursors cursors_at(const path_pulse& pulse, const pulse_span& span, int offset) {
  const std::vector<double>& p = pulse.samples;
  int a = pulse.samples_per_ui;
  int main = span.peak + offset;
  phase_cursors cursors;
  if (main >= 0 && main < static_cast<int>(p.size())) cursors.main = p[main];
  int first = span.first + ((main - span.first) % a + a) % a;  // the span's first sample of this phase
  for (int i = first; i <= span.last; i += a)
    if (i != main) cursors.others.push_back(p[i]);
  return cursors;
}

double sum_of_magnitudes(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += std::abs(v);
  return sum;
}

// The peak distortion eye: 2A(c0 - sum of |ck|), k != 0.
double worst_case_eye(const phase_cursors& cursors, double amplitude) {
  return 2.0 * amplitude * (cursors.main - sum_of_magnitudes(cursors.others));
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

// The ISI distribution, cursor by cursor from the smallest: the occupied
// bins then grow slowly, and each cursor costs only the bins occupied.
isi_distribution isi_of(std::vector<double> cursors, double amplitude, double bin, int noise_reach) {
  for (double& c : cursors) c = amplitude * std::abs(c) / bin;
  std::sort(cursors.begin(), cursors.end());
  int half_width = noise_reach + 1, largest = 0;
  for (double s : cursors) {
    half_width += static_cast<int>(std::floor(s)) + 1;
    largest = std::max(largest, static_cast<int>(std::floor(s)));
  }
  isi_distribution isi(half_width, largest + 1);
  double carried = 0.0;  // without noise: the rounding error so far, in bins
  for (double s : cursors) {
    double shift = s;
    if (noise_reach == 0) {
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

noisy_isi distribution_of(const phase_cursors& cursors, double amplitude, double noise_rms, double bin) {
  std::vector<double> kernel = noise_kernel(noise_rms, bin);
  int reach = static_cast<int>(kernel.size() / 2);
  isi_distribution isi = isi_of(cursors.others, amplitude, bin, reach);
  std::vector<double> masses = convolved_with_noise(isi, kernel);
  double floor_v = (isi.lowest() - reach - isi.centre() - 0.5) * bin;
  double ceiling_v = floor_v + static_cast<double>(masses.size()) * bin;
  std::vector<double> reversed(masses.rbegin(), masses.rend());
  bool spread = noise_rms > 0.0;
  return {bin, floor_v, ceiling_v, tail(std::move(masses), spread), tail(std::move(reversed), spread)};
}

double floored(double ber) { return std::max(ber, kNegligible); }

// The BER of deciding with threshold v at a phase whose rails are
// +-rail: 1/2 P(y < v | +A) + 1/2 P(y > v | -A).
double decision_ber(const noisy_isi& received, double rail, double v) {
  return floored(0.5 * received.probability_below(v - rail) + 0.5 * received.probability_above(v + rail));
}

// Everything measured at one sampling phase.
struct phase_figures {
  std::vector<double> upper_v;  // per BER level
  std::vector<double> lower_v;
  double bathtub_ber = 0.0;
  std::vector<double> map_column;  // log10 BER per voltage row
};

// Without noise the received value never lies below rail - the ISI's reach
// (the peak-distortion edge), so the edges, read at bin centres, are held
// to it exactly.
phase_figures figures_at(const noisy_isi& received, double rail, double isi_reach, bool noisy,
                         const std::vector<double>& levels, const std::vector<double>& rows) {
  phase_figures figures;
  for (double b : levels) {
    double upper = rail + received.quantile_below(b), lower = -rail + received.quantile_above(b);
    figures.upper_v.push_back(noisy ? upper : std::max(upper, rail - isi_reach));
    figures.lower_v.push_back(noisy ? lower : std::min(lower, isi_reach - rail));
  }
  figures.bathtub_ber = decision_ber(received, rail, 0.0);
  for (double v : rows) figures.map_column.push_back(std::log10(decision_ber(received, rail, v)));
  return figures;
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
    reach = std::max(reach, s.amplitude * (std::abs(c.main) + sum_of_magnitudes(c.others)));
  reach += kMapMarginSigmas * s.noise_rms;
  std::vector<double> rows(static_cast<std::size_t>(s.voltage_rows));
  for (int r = 0; r < s.voltage_rows; ++r) rows[r] = -reach + 2.0 * reach * r / (s.voltage_rows - 1);
  return rows;
}

// Runs work(i) for every phase; thread t takes phases t, t + T, ... Each
// phase's figures depend on that phase alone, so the split changes nothing.
void for_each_phase(int phases, unsigned threads, const std::function<void(int)>& work) {
  unsigned count = threads > 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  int stride = static_cast<int>(std::min(count, static_cast<unsigned>(phases)));
  run_on_threads(stride, [&](int t) {
    for (int i = t; i < phases; i += stride) work(i);
  });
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

void check(bool ok, const char* problem) {
  if (!ok) throw host_error(exit_code::bad_input, std::string("statistical eye: ") + problem);
}

void check_inputs(const path_pulse& pulse, const statistical_eye_settings& s) {
  check(!pulse.samples.empty(), "the pulse response is empty");
  check(std::all_of(pulse.samples.begin(), pulse.samples.end(), [](double v) { return std::isfinite(v); }),
        "the pulse response holds a value that is not a finite number");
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
}

}  // namespace

statistical_eye compute_statistical_eye(const path_pulse& pulse, const statistical_eye_settings& settings) {
  check_inputs(pulse, settings);
  const int a = pulse.samples_per_ui, first_offset = -(a / 2);
  const double amplitude = settings.amplitude;
  pulse_span span = span_of(pulse.samples);
  std::vector<phase_cursors> cursors;
  double isi_reach = 0.0;
  for (int i = 0; i < a; ++i) {
    cursors.push_back(cursors_at(pulse, span, first_offset + i));
    isi_reach = std::max(isi_reach, amplitude * sum_of_magnitudes(cursors.back().others));
  }
  double bin = voltage_bin(2.0 * amplitude * pulse.samples[span.peak], isi_reach, settings);
  std::vector<double> levels = ber_levels(settings.ber), rows = voltage_rows(cursors, settings);
  auto received_at = [&](int i) { return distribution_of(cursors[i], amplitude, settings.noise_rms, bin); };

  std::vector<phase_figures> figures(static_cast<std::size_t>(a));
  for_each_phase(a, settings.threads, [&](int i) {
    figures[i] =
        figures_at(received_at(i), amplitude * cursors[i].main,
                   amplitude * sum_of_magnitudes(cursors[i].others), settings.noise_rms > 0.0, levels, rows);
  });

  statistical_eye eye;
  eye.ber = settings.ber;
  eye.noise_rms = settings.noise_rms;
  eye.amplitude = amplitude;
  eye.bin_v = bin;
  eye.samples_per_ui = a;
  std::size_t target = level_of(levels, settings.ber);
  for (int i = 0; i < a; ++i) {
    eye.phase_ui.push_back(static_cast<double>(first_offset + i) / a);
    eye.opening_v.push_back(figures[i].upper_v[target] - figures[i].lower_v[target]);
  }
  int best =
      static_cast<int>(std::max_element(eye.opening_v.begin(), eye.opening_v.end()) - eye.opening_v.begin());
  eye.best_phase_index = first_offset + best;
  eye.best_phase_ui = eye.phase_ui[best];
  eye.main_cursor_v = cursors[best].main;
  eye.eye_height = std::max(0.0, eye.opening_v[best]);
  int open = open_run(eye.opening_v, best);
  eye.eye_width_ui = static_cast<double>(open) / a;
  eye.eye_width_s = open * pulse.sample_interval;
  eye.worst_case_eye_height = worst_case_eye(cursors[best], amplitude);

  for (std::size_t level = 0; level < levels.size(); ++level) {
    ber_contour contour{levels[level], eye.phase_ui, {}, {}};
    for (const phase_figures& f : figures) {
      contour.upper_v.push_back(f.upper_v[level]);
      contour.lower_v.push_back(f.lower_v[level]);
    }
    eye.contours.push_back(std::move(contour));
  }
  eye.bathtub.phase_ui = eye.phase_ui;
  for (const phase_figures& f : figures) eye.bathtub.ber.push_back(f.bathtub_ber);

  noisy_isi at_best = received_at(best);
  eye.vertical_bathtub.v = rows;
  for (double v : rows)
    eye.vertical_bathtub.ber.push_back(decision_ber(at_best, amplitude * cursors[best].main, v));

  eye.map.phase_ui = eye.phase_ui;
  eye.map.voltage_v = rows;
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (const phase_figures& f : figures) eye.map.log10_ber.push_back(f.map_column[r]);
  return eye;
}

double noise_gain(const std::vector<double>& unit_sample_response) {
  double sum = 0.0;
  for (double h : unit_sample_response) sum += h * h;
  return std::sqrt(sum);
}

}  // namespace tapline::host
