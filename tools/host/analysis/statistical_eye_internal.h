#pragma once

// The parts of compute_statistical_eye and worst_aggressor_shifts
// (analysis/statistical_eye.h), shared by the files that build them, from
// the bottom layer up:
// - voltage_distribution.cpp: distributions of point masses on a voltage
//   grid: the ISI's and a crosstalk's (isi_of), the noise kernel, ISI plus
//   noise seen from either end (noisy_isi);
// - cursor_step_kernels.cpp: the loops over every bin, in SIMD lanes chosen
//   for the CPU at run time (SSE2, AVX2 or AVX-512): one cursor's step
//   (cursor_step), a crosstalk's sums (weighted_sums), the noise
//   convolution's dot products (sliding_dots);
// - jitter_mixture.cpp: the received value at one phase as a mixture over
//   the sampling jitter (received_mixture): edges and decision BERs;
// - phase_cursors.cpp: the pulse's peak and span, the cursors at each
//   sampling offset (cursors_at);
// - statistical_eye_setup.cpp: everything fixed before any phase is
//   measured (setup_of): the voltage bin, the levels, the BER levels, the
//   map's rows;
// - statistical_eye_inputs.cpp: the check of the pulse and the settings;
// - offset_distributions.cpp: each whole-sample offset's distribution,
//   without and with crosstalk, built once and shared by the phases;
// - statistical_eye_threads.cpp: independent pieces of work on the threads;
// - phase_sweep.cpp: every phase of the UI measured (sweep_phases);
// - statistical_eye.cpp: the eyes, contours, bathtubs and map from the
//   sweep (compute_statistical_eye);
// - worst_aggressor.cpp: each aggressor's most harmful shift;
// - noise_gain.cpp: a filter's rms gain for white noise;
// - statistical_eye_memory.cpp: the memory of the eye and of the
//   worst-aggressor sweep, from the set-up's sizes.
//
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

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "tools/host/analysis/sampling_jitter.h"
#include "tools/host/analysis/statistical_eye.h"

namespace tapline::host::statistical_eye_internal {

constexpr double kSpanLevel = 1e-4;  // cursors cover the samples of at least this fraction of the peak
// Probabilities below are flushed to zero (no subnormal arithmetic), and
// BERs floored there. Not higher: the bathtubs and the map report BERs down
// to this floor, and a higher cut-off (1e-40 was tried) also moves the last
// digit of eye heights and ratios, since each tail's running sums start from
// the masses it would drop.
constexpr double kNegligible = 1e-300;

// ---- cursor_step_kernels.cpp: the loops over every bin ----

// out[i] = near (in[i - q] + in[i + q]) + far (in[i - q - 1] + in[i + q + 1])
// for 0 <= i < count, flushed to 0 below kNegligible: the same bits on every
// CPU, in SSE2, AVX2 or AVX-512 lanes.
void cursor_step(const double* in, int q, double near, double far, double* out, int count);

// out[i] = (((0 + weights[0] x[i - shifts[0]]) + weights[1] x[i - shifts[1]]) + ...)
// over the `terms` positive weights, flushed to 0 below kNegligible, for
// 0 <= i < count. The shifts ascend, and x is non-negative, +0 outside
// [0, x_count) (readable there): terms that would read only such zeros for
// a block of outputs are skipped, as they add nothing.
void weighted_sums(const double* weights, const int* shifts, int terms, const double* x, int x_count,
                   double* out, int count);

// out[j] = the dot product of kernel[0 .. taps) with masses[j .. j + taps)
// for 0 <= j < count, each to the bits of Eigen's dot product of the two
// (as SSE2 sums it), in SSE2 or AVX2 lanes across the outputs.
void sliding_dots(const double* kernel, int taps, const double* masses, double* out, int count);
// The worst-aggressor sweep's distributions in memory at once, at most (or
// one shift's, when its jitter alone reaches further).
constexpr int kMostSweptDistributions = 512;

// ---- voltage_distribution.cpp: masses on a voltage grid ----

// The distribution of the ISI, sum of ak*ck over k != 0, as point masses on
// a grid of bins around 0 V. Two buffers, padded so that shifted reads never
// leave them. The masses span far fewer bins than the buffers, sized for
// every cursor at its full reach (the trimmed ends keep them narrow), so a
// buffer is set only as far below the lowest bin as the steps read, and a
// step clears nothing it read: it writes every bin from its lowest up to the
// centre, and only masses older than the last cursor's, left below that
// after a trim, are cleared (above the centre, the mirror copies are made
// before each step).
class isi_distribution {
 public:
  // half_width: the bins on either side of 0 the masses can reach;
  // largest_shift: the largest cursor in bins.
  isi_distribution(int half_width, int largest_shift);

  // Convolves with 1/2 delta(v - s) + 1/2 delta(v + s), s in bins; each copy
  // is split between the two bins around it so that mass and mean are kept.
  // The masses stay mirror images about the centre to the bit (each bin's
  // mirror sums the same two pairs, and a + b == b + a), so only the bins up
  // to the centre are computed, and above it only the q + 1 bins the step
  // reads are copied from their mirror bins.
  void add_cursor(double shift_bins);

  // Every bin above the centre copied from its mirror bin below (and +0 on
  // the largest shift + 2 bins beyond either end), after the last cursor:
  // masses_from reads the whole distribution from then on.
  void mirror_upper_half();

  int centre() const { return centre_; }
  int lowest() const { return lowest_; }
  int highest() const { return highest_; }
  const double* masses_from(int bin) const { return mass_.get() + index(bin); }

 private:
  std::size_t index(int bin) const { return static_cast<std::size_t>(bin + pad_); }

  // The bins centre + 1 .. centre + reach set to their mirror bins' masses.
  void mirror_above_centre(int reach);
  // The masses' bins from `from` up to the lowest set to +0 (a few more
  // ahead), where they were never set.
  void set_below_lowest(int from);
  void trim_empty_ends();

  int pad_;
  int centre_;
  std::unique_ptr<double[]> mass_, spare_;
  int lowest_, highest_;
  // Below the centre, each buffer is set (+0 or masses) from these bins
  // up, and the masses hold +0 below the lowest; the spare holds the masses
  // before the last cursor's, from spare_lowest_ up.
  int mass_set_, spare_set_;
  int spare_lowest_;
};

// The masses of a run of bins counted from one end, with their running sums:
// one tail of a distribution, seen from that end. With noise a bin's mass
// is spread evenly over the bin; without, it is an atom at the bin's centre.
// Its look-ups stay here, inline: every step of a mixture's edge search
// makes them. Each bin's running sum and mass lie side by side, so that a
// look-up reads one place.
class tail {
 public:
  // The tails of the masses from their first bin and from their last, the
  // two runs of sums built side by side (two chains of additions in flight).
  static std::pair<tail, tail> from_both_ends(const std::vector<double>& masses, bool spread);

  // The mass strictly within `bins` bins of the end.
  double mass_within(double bins) const {
    if (!(bins > 0.0)) return 0.0;
    if (bins >= bins_) return total_;
    auto i = static_cast<std::size_t>(bins);
    double inside = bins - static_cast<double>(i);
    const bin_sums& at = sums_[i];
    return at.before + at.mass * (spread_ ? inside : (inside > 0.5 ? 1.0 : 0.0));
  }

  // The inverse: how many bins from the end hold the mass b.
  double bins_holding(double b) const {
    auto i = std::min(first_above(b) - 1, sums_.size() - 1);
    if (!spread_) return static_cast<double>(i) + 0.5;
    const bin_sums& at = sums_[i];
    double inside = at.mass > 0.0 ? std::min(1.0, (b - at.before) / at.mass) : 1.0;
    return static_cast<double>(i) + inside;
  }

 private:
  struct bin_sums {
    bin_sums() {}  // left unset: from_both_ends writes every one, so a tail's bins are not zeroed first
    bin_sums(double before_bin, double bin_mass) : before(before_bin), mass(bin_mass) {}
    double before;  // the mass of the bins nearer the end
    double mass;
  };

  tail(std::size_t bins, bool spread);

  // The first bin whose mass before it exceeds b (the number of bins if
  // none): std::upper_bound's answer, by halving without branches, as the
  // halves taken are as likely either way.
  std::size_t first_above(double b) const {
    if (sums_.empty()) return 0;
    const bin_sums* base = sums_.data();
    for (std::size_t left = sums_.size(); left > 1; left -= left / 2)
      base = b < base[left / 2].before ? base : base + left / 2;
    return static_cast<std::size_t>(base - sums_.data()) + (b < base->before ? 0 : 1);
  }

  std::vector<bin_sums> sums_;
  double bins_;   // the number of bins
  double total_;  // the mass of them all
  bool spread_;
};

// The distribution of ISI plus noise (the received value less a0*c0), on
// bins of width bin_v from floor_v up to ceiling_v, with a tail from each end
// so that both ends keep their relative precision.
struct noisy_isi {
  // The quantiles at the eye's BER levels, each found once: every edge
  // search at a level starts from them, at every phase and eye that mixes
  // this distribution.
  struct kept_quantiles {
    std::vector<double> bers;
    std::vector<double> below;
    std::vector<double> above;
  };

  double bin_v;
  double floor_v;
  double ceiling_v;
  tail from_below;
  tail from_above;
  kept_quantiles kept;

  double probability_below(double u) const { return from_below.mass_within((u - floor_v) / bin_v); }
  double probability_above(double u) const { return from_above.mass_within((ceiling_v - u) / bin_v); }
  // The u with P(< u) = b, and the u with P(> u) = b.
  double quantile_below(double b) const {
    const double* found = kept_at(b, kept.below);
    return found ? *found : floor_v + bin_v * from_below.bins_holding(b);
  }
  double quantile_above(double b) const {
    const double* found = kept_at(b, kept.above);
    return found ? *found : ceiling_v - bin_v * from_above.bins_holding(b);
  }

 private:
  const double* kept_at(double b, const std::vector<double>& quantiles) const {
    for (std::size_t i = 0; i < kept.bers.size(); ++i)
      if (kept.bers[i] == b) return &quantiles[i];
    return nullptr;
  }
};

// Masses on bins of width bin_v, the first bin's lower edge at floor_v.
struct binned {
  double floor_v = 0.0;
  std::vector<double> masses;
};

// The noise's mass in each bin m = -M..M: P((m - 1/2)h <= n < (m + 1/2)h),
// each from the tail functions so the far bins keep their relative precision.
std::vector<double> noise_kernel(double sigma, double bin);

// The cursors' swings as independent, equally likely +-swing terms: A*c for
// NRZ; a uniform PAM4 symbol is (2A/3) s1 + (A/3) s2 with s1, s2 independent
// +-1, so each PAM4 cursor is two NRZ ones.
std::vector<double> binary_swings(const std::vector<double>& cursors, double amplitude, modulation symbols);

// The distribution of the sum of the +-swings. `margin` spare bins on each
// side take the noise later.
isi_distribution isi_of(std::vector<double> swings, double bin, int margin, bool noisy);

// The ISI's masses convolved with the noise kernel, one dot product per
// output bin (direct, not FFT, so the tails keep their relative precision).
std::vector<double> convolved_with_noise(const isi_distribution& isi, const std::vector<double>& kernel);

// An aggressor's crosstalk (atoms on whole bins around 0) convolved in,
// directly: each output the sum of the received masses scaled by the
// crosstalk bins, in the bins' order (as one scaled copy per bin adds them).
binned with_crosstalk(const binned& received, const isi_distribution& crosstalk, double bin);

// The received masses with their tail from each end, and their quantiles
// at `bers`.
noisy_isi tails_of(const binned& received, double bin, bool spread, const std::vector<double>& bers);

// ---- jitter_mixture.cpp: one phase's received value over the jitter ----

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
  received_mixture(std::vector<term> terms, bool noisy)
      : terms_(std::move(terms)), components_(components_of(terms_)), noisy_(noisy) {}

  // P(y < v | a0 = level) and P(y > v | a0 = level).
  double below(double v, double level) const;
  double above(double v, double level) const;

  // The v with P(y < v | level) = b: an eye's upper inner edge. Without
  // noise no pattern lies below the peak-distortion rail, so the edge, read
  // at bin centres, is held to it exactly.
  double upper_edge(double b, double level) const;

  // The v with P(y > v | level) = b: an eye's lower inner edge.
  double lower_edge(double b, double level) const;

  // The BER of deciding at threshold v between the levels low < high:
  // 1/2 P(y < v | high) + 1/2 P(y > v | low).
  double decision_ber(double v, double low, double high) const;

  // The smallest decision BER over the thresholds between the rails
  // low*c0 and high*c0: the symbol error ratio at the best threshold.
  double smallest_decision_ber(double low, double high, double c0) const;

 private:
  // What an edge search reads of each term, side by side, gathered once.
  struct component {
    double weight;
    double main;
    double floor_v;
    double ceiling_v;
    double bin_v;
    const tail* from_below;
    const tail* from_above;
  };

  static std::vector<component> components_of(const std::vector<term>& terms);

  // Whether the sum over the components of weight * own(component) exceeds b.
  template <class own_probability>
  bool exceeds(double b, const own_probability& own) const;

  // The edge where the mixture's probability reaches b.
  // own(term, probability): a component's own edge; holds(v): true below the edge.
  template <class own_edge, class below_edge>
  double solved(double b, const own_edge& own, const below_edge& holds) const;

  std::vector<term> terms_;
  std::vector<component> components_;
  bool noisy_ = false;
};

// ---- phase_cursors.cpp: the cursors at each sampling offset ----

// The first and last samples of at least `level` in magnitude; first > last
// when there is none.
struct sample_run {
  int first = 0;
  int last = -1;
};

sample_run run_above(const std::vector<double>& p, double level);

// Where the pulse peaks, and the first and last samples of at least
// kSpanLevel of that peak.
struct pulse_span {
  int peak = 0;
  sample_run run;
};

pulse_span span_of(const std::vector<double>& p);

double sum_of_magnitudes(const std::vector<double>& values);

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
  double interference() const;
};

// ---- statistical_eye_setup.cpp: what the phases are measured with ----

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

// statistical_eye_inputs.cpp: throws host_error (bad input) on an empty
// pulse, one whose largest sample is not positive, or settings out of range.
void check_inputs(const path_pulse& pulse, const statistical_eye_settings& s);

// The set-up of a checked pulse and settings.
eye_setup setup_of(const path_pulse& pulse, const statistical_eye_settings& s);

// phase_cursors.cpp: c0 and every cursor at `offset` samples from the peak.
double main_cursor_at(const eye_setup& setup, int offset);
phase_cursors cursors_at(const eye_setup& setup, int offset);

// ---- offset_distributions.cpp: each offset's distribution ----

// The victim's side of one offset: c0, the reach of its ISI, ISI plus noise.
struct victim_distribution {
  double main = 0.0;
  double reach = 0.0;
  binned received;
};

victim_distribution victim_at(const eye_setup& setup, int offset);

// One offset's distributions without and with the aggressors' crosstalk
// (the same one when there are none; no clean one when it is not wanted
// and there are aggressors).
struct offset_pair {
  shared_distribution clean;
  shared_distribution full;
};

offset_pair distributions_at(const eye_setup& setup, int offset, victim_distribution victim,
                             bool clean_wanted);

// The distributions of every offset the UI's phases and their jitter
// reach, each built once, side by side on the threads, and shared by all
// the phases that mix it: memory and work do not grow with the threads.
class offset_distributions {
 public:
  explicit offset_distributions(const eye_setup& setup);

  // The mixtures without and with crosstalk at the phase `offset`.
  std::pair<received_mixture, received_mixture> mixtures_at(int offset) const;

 private:
  const eye_setup& setup_;
  int first_;
  std::vector<offset_pair> pairs_;
};

// ---- statistical_eye_threads.cpp: work on the threads ----

// Threads for `items` independent pieces of work.
int worker_count(unsigned threads, int items);

// Runs work(i) for every item; thread t takes items t, t + T, ... Each
// item depends on itself alone, so the split changes nothing.
void for_each_item(int items, unsigned threads, const std::function<void(int)>& work);

// ---- phase_sweep.cpp: every phase of the UI ----

// Everything measured at one sampling phase, for one eye.
struct phase_figures {
  std::vector<double> upper_v;  // per BER level
  std::vector<double> lower_v;
  double bathtub_ber = 0.0;
  std::vector<double> row_ber;  // the decision BER at each voltage row
};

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

// Upper minus lower edge at the target BER.
double opening_at(const received_mixture& received, eye_levels eye, const eye_setup& setup);

// Every phase of the UI, for every eye.
phase_sweep sweep_phases(const eye_setup& setup);

// The mixture the sweep kept at one eye's best phase.
const received_mixture& mixture_at(const phase_sweep& sweep, std::size_t eye, int phase);

// ---- statistical_eye.cpp: the eyes from the sweep ----

// Every eye of the symbols, lowest first.
std::vector<statistical_eye> eyes_of(const eye_setup& setup);

// The eye of least height.
std::size_t smallest_eye(const std::vector<statistical_eye>& eyes);

}  // namespace tapline::host::statistical_eye_internal
