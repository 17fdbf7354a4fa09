// The statistical eye against answers worked out by hand: closed forms of
// a few cursors plus Gaussian noise, binomial ISI without noise, the
// Q-function bathtub of a pulse without ISI.
#include "tools/host/analysis/statistical_eye.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/base/worker_threads.h"

namespace tapline::host {
namespace {

constexpr double kA = 0.5;

// Q(x) = P(N(0,1) > x).
double q_function(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

double magnitude_sum(const std::vector<double>& values) {
  double sum = 0.0;
  for (double v : values) sum += std::abs(v);
  return sum;
}

// The x in [low, high] where an increasing function reaches the value.
double solve_increasing(const std::function<double(double)>& f, double value, double low, double high) {
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (low + high);
    (f(mid) < value ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

// The levels of a symbol, lowest first.
std::vector<double> levels_of(modulation symbols) {
  if (symbols == modulation::pam4) return {-kA, -kA / 3, kA / 3, kA};
  return {-kA, kA};
}

// Every value of sum(ak ck) over the symbol patterns of the ISI cursors.
std::vector<double> isi_values(const std::vector<double>& cursors, modulation symbols = modulation::nrz) {
  std::vector<double> values{0.0};
  for (double c : cursors) {
    std::vector<double> next;
    for (double v : values)
      for (double level : levels_of(symbols)) next.push_back(v + level * c);
    values = next;
  }
  return values;
}

// P(y < v | a0 = level) with y = level c0 + ISI + n: the mean of Q((level c0 + isi - v) / sigma) over the
// patterns.
double below_given(double level, double v, double main, const std::vector<double>& isi, double sigma) {
  double sum = 0.0;
  for (double x : isi) sum += q_function((level * main + x - v) / sigma);
  return sum / static_cast<double>(isi.size());
}

// P(y > v | a0 = level): the mean of Q((v - level c0 - isi) / sigma).
double above_given(double level, double v, double main, const std::vector<double>& isi, double sigma) {
  double sum = 0.0;
  for (double x : isi) sum += q_function((v - level * main - x) / sigma);
  return sum / static_cast<double>(isi.size());
}

statistical_eye_settings settings_of(double sigma, double ber, int bins_per_swing = 4096,
                                     unsigned threads = 1) {
  statistical_eye_settings settings;
  settings.amplitude = kA;
  settings.noise_rms = sigma;
  settings.ber = ber;
  settings.bins_per_swing = bins_per_swing;
  settings.threads = threads;
  return settings;
}

statistical_eye eye_of(std::vector<double> samples, int samples_per_ui, double sigma, double ber,
                       int bins_per_swing = 4096, unsigned threads = 1) {
  return compute_statistical_eye({std::move(samples), samples_per_ui, 1e-12},
                                 settings_of(sigma, ber, bins_per_swing, threads));
}

// The eyes of a result, lowest first: the one NRZ eye, or PAM4's three.
std::vector<statistical_eye> every_eye(const statistical_eye& eye) {
  return eye.eyes.empty() ? std::vector<statistical_eye>{eye} : eye.eyes;
}

const ber_contour& contour_at(const statistical_eye& eye, double ber) {
  for (const ber_contour& c : eye.contours)
    if (c.ber == ber) return c;
  throw std::logic_error("no contour at that BER");
}

// A smooth low-pass pulse at 16 samples per UI: the impulse response of four
// equal RC poles, x^3 e^-x with x = t / rise (0.3 UI unless told), over
// 12 UI, peak 0.6.
std::vector<double> rc_pulse(double rise_ui = 0.3) {
  std::vector<double> p;
  for (int n = 0; n < 16 * 12; ++n) {
    double x = n / 16.0 / rise_ui;
    p.push_back(x * x * x * std::exp(-x));
  }
  double peak = 27.0 * std::exp(-3.0);
  for (double& v : p) v *= 0.6 / peak;
  return p;
}

// Within 0.2 % (the CDF is interpolated linearly within a bin) down to
// 1e-30; below, where the ±12 sigma noise kernel's cut tails would matter, at
// most the expected value (or the 1e-300 floor).
void expect_ber(double computed, double expected) {
  if (expected > 1e-30)
    EXPECT_NEAR(computed, expected, 2e-3 * expected);
  else
    EXPECT_LE(computed, std::max(expected, 1e-300));
}

struct closed_form_case {
  std::vector<double> pulse;  // one sample per UI; the largest is c0
  double sigma;
  double ber;
  modulation symbols = modulation::nrz;
  int bins_per_swing = 4096;  // PAM4: finer, as its eyes are a third as high
};

class closed_form : public testing::TestWithParam<closed_form_case> {};

TEST_P(closed_form, edges_height_bathtubs_and_ser_match_the_sum_over_patterns) {
  const closed_form_case& t = GetParam();
  statistical_eye_settings settings = settings_of(t.sigma, t.ber, t.bins_per_swing);
  settings.symbols = t.symbols;
  statistical_eye top = compute_statistical_eye({t.pulse, 1, 1e-12}, settings);
  auto peak = std::max_element(t.pulse.begin(), t.pulse.end());
  double main = *peak;
  std::vector<double> others(t.pulse.begin(), peak);
  others.insert(others.end(), peak + 1, t.pulse.end());
  std::vector<double> isi = isi_values(others, t.symbols);
  std::vector<double> levels = levels_of(t.symbols);
  std::vector<statistical_eye> eyes = every_eye(top);
  ASSERT_EQ(eyes.size(), levels.size() - 1);
  double smallest = 1e9;
  for (std::size_t e = 0; e < eyes.size(); ++e) {
    const statistical_eye& eye = eyes[e];
    double low = levels[e], high = levels[e + 1], reach = 2.0 + 40.0 * t.sigma;
    double upper = solve_increasing([&](double v) { return below_given(high, v, main, isi, t.sigma); }, t.ber,
                                    -reach, reach);
    double lower = -solve_increasing([&](double v) { return above_given(low, -v, main, isi, t.sigma); },
                                     t.ber, -reach, reach);
    const ber_contour& at_target = contour_at(eye, t.ber);
    double bin = eye.bin_v;
    EXPECT_NEAR(at_target.upper_v[0], upper, bin / 2) << "eye " << e;
    EXPECT_NEAR(at_target.lower_v[0], lower, bin / 2) << "eye " << e;
    EXPECT_NEAR(eye.eye_height, upper - lower, bin);
    EXPECT_EQ(eye.eye_width_ui, 1.0);
    EXPECT_EQ(eye.main_cursor_v, main);
    EXPECT_DOUBLE_EQ(eye.threshold_v, 0.5 * (low + high) * main);
    EXPECT_NEAR(eye.worst_case_eye_height, (high - low) * main - 2 * kA * magnitude_sum(others), 1e-15);
    auto decision_ber = [&](double v) {
      return 0.5 * below_given(high, v, main, isi, t.sigma) + 0.5 * above_given(low, v, main, isi, t.sigma);
    };
    expect_ber(eye.bathtub.ber[0], decision_ber(eye.threshold_v));
    for (std::size_t r = 0; r < eye.vertical_bathtub.v.size(); r += 7)
      expect_ber(eye.vertical_bathtub.ber[r], decision_ber(eye.vertical_bathtub.v[r]));
    double best = 1.0;  // the SER: the smallest decision BER over thresholds between the rails
    for (int k = 0; k <= 20000; ++k)
      best = std::min(best, decision_ber(low * main + (high - low) * main * k / 20000));
    expect_ber(eye.ser, best);
    smallest = std::min(smallest, eye.eye_height);
  }
  EXPECT_EQ(top.eye_height, smallest);
}

INSTANTIATE_TEST_SUITE_P(
    few_cursors, closed_form,
    testing::Values(closed_form_case{{1.0}, 0.05, 1e-12}, closed_form_case{{1.0, 0.25}, 0.03, 1e-12},
                    closed_form_case{{0.125, 1.0, 0.25, -0.125}, 0.02, 1e-15},
                    closed_form_case{{0.1, 1.0, 0.37, 0.11}, 0.04, 3e-8},
                    closed_form_case{{1.0, 0.1}, 0.01, 1e-12, modulation::pam4, 8 * 4096},
                    closed_form_case{{-0.04, 1.0, 0.12, 0.05}, 0.008, 1e-15, modulation::pam4, 8 * 4096}));

// Sixty equal post-cursors of 2^-7, no noise: the ISI is 2^-8 (2K - 60)
// with K binomial(60, 1/2), on the grid's bins exactly.
TEST(statistical_eye, noise_free_edges_are_the_binomial_quantiles_and_approach_the_worst_case) {
  constexpr int kCursors = 60;
  std::vector<double> pulse{1.0};
  pulse.insert(pulse.end(), kCursors, 0x1p-7);
  double previous = 2.0;
  for (double ber : {1e-3, 1e-6, 1e-9, 1e-12, 1e-15, 1e-18, 1e-19}) {
    statistical_eye eye = eye_of(pulse, 1, 0.0, ber);
    double below = 0.0, choose = 1.0;  // P(K <= k) and C(60, k)
    int k = 0;
    for (; k <= kCursors; choose = choose * (kCursors - k) / (k + 1), ++k) {
      below += choose * std::pow(2.0, -kCursors);
      if (below >= ber) break;
    }
    double upper = kA + 0x1p-8 * (2 * k - kCursors);
    EXPECT_NEAR(contour_at(eye, ber).upper_v[0], upper, 1e-12) << "BER " << ber;
    EXPECT_NEAR(eye.eye_height, 2 * upper, 1e-12);
    EXPECT_DOUBLE_EQ(eye.worst_case_eye_height, 2 * kA * (1.0 - kCursors * 0x1p-7));
    EXPECT_GE(eye.eye_height, eye.worst_case_eye_height);
    EXPECT_LE(eye.eye_height, previous);
    previous = eye.eye_height;
  }
  EXPECT_NEAR(previous, 2 * kA * (1.0 - kCursors * 0x1p-7), 1e-12);  // 1e-19 < 2^-60: the worst case
}

struct worst_case_case {
  std::vector<double> pulse;
  double worst_case;
};

// With few cursors every pattern is likelier than 1e-12, so the eye height
// is the peak-distortion eye; each off-grid cursor's split may move an edge
// by up to a bin.
TEST(statistical_eye, worst_case_eye_is_the_peak_distortion) {
  for (const worst_case_case& t : {worst_case_case{{0.1, 1.0, 0.3, -0.2}, 0.4},
                                   worst_case_case{{1.0, 0.7, 0.6}, -0.3}, worst_case_case{{0.8}, 0.8}}) {
    statistical_eye eye = eye_of(t.pulse, 1, 0.0, 1e-12);
    double split_spread = 2.0 * static_cast<double>(t.pulse.size() - 1) * eye.bin_v;
    EXPECT_NEAR(eye.worst_case_eye_height, t.worst_case, 1e-15);
    EXPECT_NEAR(eye.eye_height, std::max(0.0, t.worst_case), split_spread + 1e-12);
  }
}

// A pulse one UI long has no ISI at any phase, so the bathtub at 0 V is
// Q(A c0(phase) / sigma) and the eye is open where A c0 > sigma Q^-1(BER).
TEST(statistical_eye, pulse_without_isi_gives_the_q_function_bathtub) {
  std::vector<double> pulse{0.3, 0.5, 0.7, 0.9, 1.0, 0.8, 0.6, 0.4};
  const double sigma = 0.05, ber = 1e-12;
  statistical_eye eye = eye_of(pulse, 8, sigma, ber);
  for (std::size_t i = 0; i < pulse.size(); ++i) {
    double expected = q_function(kA * pulse[i] / sigma);
    EXPECT_NEAR(eye.bathtub.ber[i], expected, 2e-3 * expected) << "phase " << eye.bathtub.phase_ui[i];
    EXPECT_DOUBLE_EQ(eye.phase_ui[i], (static_cast<double>(i) - 4) / 8);
  }
  double q_inverse = solve_increasing([](double x) { return -q_function(x); }, -ber, 0.0, 40.0);
  EXPECT_EQ(eye.best_phase_index, 0);
  EXPECT_NEAR(eye.eye_height, 2 * (kA - sigma * q_inverse), eye.bin_v);
  EXPECT_EQ(eye.eye_width_ui, 3.0 / 8);  // c0 = 0.9, 1.0, 0.8 are above Q^-1(1e-12) sigma / A = 0.703
  EXPECT_DOUBLE_EQ(eye.eye_width_s, 3e-12);
  for (std::size_t r = 0; r < eye.map.voltage_v.size(); ++r)
    EXPECT_EQ(eye.map.at(r, 4), std::log10(eye.vertical_bathtub.ber[r]));
}

TEST(statistical_eye, contours_nest_from_the_highest_ber_inwards) {
  statistical_eye eye = eye_of(rc_pulse(), 16, 0.01, 1e-10);
  std::vector<double> bers;
  for (const ber_contour& c : eye.contours) bers.push_back(c.ber);
  EXPECT_EQ(bers, (std::vector<double>{1e-3, 1e-6, 1e-9, 1e-10, 1e-12, 1e-15}));
  for (std::size_t n = 0; n + 1 < eye.contours.size(); ++n)
    for (std::size_t i = 0; i < eye.phase_ui.size(); ++i) {
      EXPECT_GT(eye.contours[n].upper_v[i], eye.contours[n + 1].upper_v[i]);
      EXPECT_LT(eye.contours[n].lower_v[i], eye.contours[n + 1].lower_v[i]);
    }
  EXPECT_GT(eye.eye_height, 0.0);
  EXPECT_EQ(eye.opening_v, [&] {
    std::vector<double> opening;
    const ber_contour& c = contour_at(eye, 1e-10);
    for (std::size_t i = 0; i < c.upper_v.size(); ++i) opening.push_back(c.upper_v[i] - c.lower_v[i]);
    return opening;
  }());
}

TEST(statistical_eye, halving_the_bin_moves_the_eye_height_by_less_than_a_thousandth_of_the_swing) {
  std::vector<double> closing = rc_pulse();  // with a reflection 1.5 UI later: more ISI, a smaller eye
  for (std::size_t n = closing.size(); n-- > 24;) closing[n] += 0.25 * closing[n - 24];
  for (const auto& pulse : {rc_pulse(), closing})
    for (double sigma : {0.0, 0.002, 0.01}) {
      statistical_eye coarse = eye_of(pulse, 16, sigma, 1e-12, 4096);
      statistical_eye fine = eye_of(pulse, 16, sigma, 1e-12, 8192);
      EXPECT_GT(coarse.eye_height, 0.0);
      EXPECT_LT(std::abs(coarse.eye_height - fine.eye_height), 1e-3 * 2 * kA * coarse.main_cursor_v)
          << "sigma " << sigma;
    }
}

TEST(statistical_eye, thread_count_changes_no_figure) {
  statistical_eye one = eye_of(rc_pulse(), 16, 0.005, 1e-12, 4096, 1);
  for (unsigned threads : {2u, 5u, 16u, 0u})
    EXPECT_TRUE(one == eye_of(rc_pulse(), 16, 0.005, 1e-12, 4096, threads));
}

// An ideal channel's pulse is one flat UI: every phase of it is open.
TEST(statistical_eye, flat_pulse_is_open_across_the_whole_ui) {
  statistical_eye eye = eye_of(std::vector<double>(16, 0.8), 16, 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(eye.eye_width_ui, 1.0);
  EXPECT_NEAR(eye.eye_height, 0.8, 1e-12);
}

// Without noise no pattern reaches inside the peak-distortion eye, whatever
// the grid: cursors off the bins, many of them, both signs.
TEST(statistical_eye, noise_free_height_never_falls_below_the_peak_distortion) {
  const std::vector<std::vector<double>> pulses{
      {0.013, 1.0, 0.2371, -0.0419, 0.0127},
      {0.1, 1.0, 0.73, 0.29, 0.07, 0.07, 0.05, 0.03, 0.02, 0.01},
      rc_pulse(),
  };
  for (const std::vector<double>& pulse : pulses) {
    int per_ui = pulse.size() > 20 ? 16 : 1;
    statistical_eye eye = eye_of(pulse, per_ui, 0.0, 1e-15);
    EXPECT_GE(eye.eye_height, std::max(0.0, eye.worst_case_eye_height)) << pulse.size();
  }
}

// A pulse far below the noise, or one whose largest sample is tiny beside
// its other cursors, is measured (shut) on a coarser grid, not refused and
// not on billions of bins.
TEST(statistical_eye, tiny_pulses_against_noise_or_big_cursors_measure_as_shut) {
  statistical_eye under_noise = eye_of({1e-9}, 1, 0.002, 1e-12);
  EXPECT_EQ(under_noise.eye_height, 0.0);
  statistical_eye under_cursors = eye_of({1e-20, -0.5, 0.3}, 1, 0.0, 1e-12);
  EXPECT_EQ(under_cursors.eye_height, 0.0);
}

// The weight of whole-sample offset j under sampling jitter tau (dual Dirac
// at +-dirac plus Gaussian of rms sigma, in samples): E[hat(tau - j)], by
// Simpson's rule on each half of the hat, independently of the host's
// closed form.
double jitter_weight(int j, double sigma, double dirac) {
  auto one_dirac = [&](double centre) {
    double c = j - centre;  // E[hat(g - c)], g ~ N(0, sigma^2)
    if (sigma == 0.0) return std::max(0.0, 1.0 - std::abs(c));
    auto f = [&](double g) {
      return std::max(0.0, 1.0 - std::abs(g - c)) * std::exp(-0.5 * g * g / (sigma * sigma)) /
             (sigma * std::sqrt(2.0 * M_PI));
    };
    double sum = 0.0;
    for (double from : {c - 1.0, c}) {
      constexpr int kSteps = 2000;
      double h = 1.0 / kSteps;
      for (int k = 0; k < kSteps; k += 2)
        sum += h / 3 * (f(from + k * h) + 4 * f(from + (k + 1) * h) + f(from + (k + 2) * h));
    }
    return sum;
  };
  return 0.5 * (one_dirac(dirac) + one_dirac(-dirac));
}

// The cursors of a one-UI pulse (peak at `peak`) sampled `offset` samples
// from its peak: inside the UI c0 alone; outside it c0 = 0 and the
// neighbouring symbol's sample is ISI.
struct offset_cursors {
  double main;
  std::vector<double> isi;
};

offset_cursors one_ui_cursors(const std::vector<double>& pulse, int peak, int offset) {
  int a = static_cast<int>(pulse.size()), n = peak + offset;
  if (n >= 0 && n < a) return {pulse[n], {0.0}};
  return {0.0, isi_values({pulse[((n % a) + a) % a]})};
}

struct jitter_case {
  double rj_ui;
  double dj_ui;
};

class sampling_jitter : public testing::TestWithParam<jitter_case> {};

// A one-UI pulse whose value falls linearly away from its peak, with noise:
// at every phase the bathtub is the weighted mixture of the Q-function BERs
// at the whole-sample offsets the jitter reaches, and the upper edge solves
// the mixture of their CDFs.
TEST_P(sampling_jitter, bathtub_and_edge_are_the_weighted_mixture_of_the_offsets) {
  const jitter_case& t = GetParam();
  constexpr int kPerUi = 16, kPeak = 8;
  std::vector<double> pulse;
  for (int n = 0; n < kPerUi; ++n) pulse.push_back(1.0 - 0.06 * std::abs(n - kPeak));
  const double sigma = 0.03, ber = 1e-12, rj = t.rj_ui * kPerUi, dirac = 0.5 * t.dj_ui * kPerUi;
  statistical_eye_settings settings = settings_of(sigma, ber);
  settings.rj_ui = t.rj_ui;
  settings.dj_ui = t.dj_ui;
  statistical_eye eye = compute_statistical_eye({pulse, kPerUi, 1e-12}, settings);
  int reach = static_cast<int>(std::ceil(dirac + 12 * rj)) + 1;
  std::vector<double> weights;  // offsets -reach .. reach
  for (int j = -reach; j <= reach; ++j) weights.push_back(jitter_weight(j, rj, dirac));
  for (int i = 0; i < kPerUi; ++i) {
    int phase = i - kPerUi / 2;
    double bathtub = 0.0;
    for (int j = -reach; j <= reach; ++j) {
      offset_cursors c = one_ui_cursors(pulse, kPeak, phase + j);
      bathtub += weights[j + reach] * (0.5 * below_given(kA, 0.0, c.main, c.isi, sigma) +
                                       0.5 * above_given(-kA, 0.0, c.main, c.isi, sigma));
    }
    expect_ber(eye.bathtub.ber[i], bathtub);
  }
  auto below = [&](double v) {
    double p = 0.0;
    for (int j = -reach; j <= reach; ++j) {
      offset_cursors c = one_ui_cursors(pulse, kPeak, j);
      p += weights[j + reach] * below_given(kA, v, c.main, c.isi, sigma);
    }
    return p;
  };
  EXPECT_NEAR(contour_at(eye, ber).upper_v[kPerUi / 2], solve_increasing(below, ber, -1.0, 1.0), eye.bin_v);
}

INSTANTIATE_TEST_SUITE_P(random_deterministic_and_both, sampling_jitter,
                         testing::Values(jitter_case{0.05, 0.0}, jitter_case{0.0, 0.1},
                                         jitter_case{0.02, 3.0 / 16}));

// Dual-Dirac jitter of 2m whole samples: the instant is m samples early or
// late, each half the time, so the BER at every threshold is the mean of the
// jitter-free BERs m samples either side.
TEST(statistical_eye, whole_sample_dual_dirac_averages_the_bathtubs_m_samples_apart) {
  constexpr int kM = 2, kPerUi = 16;
  statistical_eye_settings settings = settings_of(0.005, 1e-12);
  statistical_eye clean = compute_statistical_eye({rc_pulse(), kPerUi, 1e-12}, settings);
  settings.dj_ui = 2.0 * kM / kPerUi;
  statistical_eye jittered = compute_statistical_eye({rc_pulse(), kPerUi, 1e-12}, settings);
  for (int i = kM; i + kM < kPerUi; ++i) {
    double mean = 0.5 * (clean.bathtub.ber[i - kM] + clean.bathtub.ber[i + kM]);
    EXPECT_NEAR(jittered.bathtub.ber[i], mean, 1e-9 * mean) << "phase " << i;
    for (std::size_t r = 0; r < clean.map.voltage_v.size(); ++r) {
      double expected =
          0.5 * (std::pow(10.0, clean.map.at(r, i - kM)) + std::pow(10.0, clean.map.at(r, i + kM)));
      if (expected > 1e-200) {
        EXPECT_NEAR(jittered.map.at(r, i), std::log10(expected), 1e-9);
      }
    }
  }
  EXPECT_LT(jittered.eye_height, clean.eye_height);
}

// The BER of deciding at v when y given each level is one of `atoms` (volts
// added to level * c0), each equally likely.
double atom_ber(double v, double low, double high, const std::vector<double>& atoms) {
  double below = 0.0, above = 0.0;
  for (double x : atoms) {
    below += high + x < v ? 1.0 : 0.0;
    above += low + x > v ? 1.0 : 0.0;
  }
  return std::max(1e-300, 0.5 * (below + above) / static_cast<double>(atoms.size()));
}

// A victim without ISI or noise and one aggressor of a single cursor x: the
// crosstalk splits each level into the aggressor's symbol values times x
// (+-A x; PAM4 +-A x and +-A x/3), so every edge moves in by A|x|.
TEST(statistical_eye, single_cursor_aggressor_splits_each_level_into_its_symbol_values) {
  constexpr double kX = -0.1;
  for (modulation symbols : {modulation::nrz, modulation::pam4}) {
    statistical_eye_settings settings = settings_of(0.0, 1e-12);
    settings.symbols = symbols;
    settings.aggressors = {{{kX}, 0}};
    statistical_eye top = compute_statistical_eye({{1.0}, 1, 1e-12}, settings);
    std::vector<double> levels = levels_of(symbols), atoms = isi_values({kX}, symbols);
    std::vector<statistical_eye> eyes = every_eye(top);
    for (std::size_t e = 0; e < eyes.size(); ++e) {
      const statistical_eye& eye = eyes[e];
      double gap = levels[e + 1] - levels[e];
      EXPECT_NEAR(eye.eye_height, gap - 2 * kA * std::abs(kX), 1e-12) << modulation_name(symbols);
      EXPECT_NEAR(eye.worst_case_eye_height, gap - 2 * kA * std::abs(kX), 1e-15);
      EXPECT_NEAR(eye.eye_height_without_crosstalk, gap, 1e-12);
      EXPECT_EQ(eye.peak_crosstalk_v, std::vector<double>{kA * std::abs(kX)});
      EXPECT_EQ(eye.ser, 1e-300);
      for (std::size_t r = 0; r < eye.vertical_bathtub.v.size(); ++r) {
        double v = eye.vertical_bathtub.v[r];
        bool near_an_atom = std::any_of(atoms.begin(), atoms.end(), [&](double x) {
          return std::min(std::abs(v - levels[e] - x), std::abs(v - levels[e + 1] - x)) < 1.5 * eye.bin_v;
        });
        if (!near_an_atom) {
          EXPECT_EQ(eye.vertical_bathtub.ber[r], atom_ber(v, levels[e], levels[e + 1], atoms)) << "v " << v;
        }
      }
    }
  }
}

// PAM4 without ISI: three equal eyes, each a third of the NRZ eye without
// noise, and with noise sigma 2A c0/3 - 2 sigma Q^-1(BER) high with the SER
// Q(A c0 / (3 sigma)) at the mid-point threshold.
TEST(statistical_eye, pam4_without_isi_opens_three_equal_eyes) {
  constexpr double kC0 = 0.8, kSigma = 0.02, kBer = 1e-6;
  statistical_eye_settings settings = settings_of(0.0, kBer);
  statistical_eye nrz = compute_statistical_eye({{kC0}, 1, 1e-12}, settings);
  settings.symbols = modulation::pam4;
  for (const statistical_eye& eye : compute_statistical_eye({{kC0}, 1, 1e-12}, settings).eyes)
    EXPECT_NEAR(eye.eye_height, nrz.eye_height / 3, 1e-12);
  settings.noise_rms = kSigma;
  statistical_eye top = compute_statistical_eye({{kC0}, 1, 1e-12}, settings);
  ASSERT_EQ(top.eyes.size(), 3u);
  double q_inverse = solve_increasing([](double x) { return -q_function(x); }, -kBer, 0.0, 40.0);
  std::vector<double> thresholds{-2 * kA / 3 * kC0, 0.0, 2 * kA / 3 * kC0};
  for (std::size_t e = 0; e < 3; ++e) {
    const statistical_eye& eye = top.eyes[e];
    EXPECT_NEAR(eye.eye_height, 2 * kA * kC0 / 3 - 2 * kSigma * q_inverse, eye.bin_v);
    EXPECT_NEAR(eye.eye_height, top.eyes[0].eye_height, 1e-12);
    EXPECT_NEAR(eye.ser, q_function(kA * kC0 / 3 / kSigma), 2e-3 * eye.ser);
    EXPECT_NEAR(eye.threshold_v, thresholds[e], 1e-15);
    EXPECT_TRUE(eye.eyes.empty());
  }
  EXPECT_EQ(top.symbols, modulation::pam4);
  auto smallest = std::min_element(top.eyes.begin(), top.eyes.end(),
                                   [](const auto& x, const auto& y) { return x.eye_height < y.eye_height; });
  EXPECT_EQ(top.eye_height, smallest->eye_height);
  EXPECT_EQ(top.contours, smallest->contours);
  // The map: each row from the eye whose threshold is nearest.
  for (std::size_t r = 0; r < top.map.voltage_v.size(); ++r) {
    double v = top.map.voltage_v[r];
    std::size_t nearest = v < -kA * kC0 / 3 ? 0 : v > kA * kC0 / 3 ? 2 : 1;
    EXPECT_EQ(top.map.at(r, 0), top.eyes[nearest].map.at(r, 0)) << "v " << v;
  }
}

// A victim through a smooth channel (faster for PAM4, whose eyes ISI shuts
// sooner) and an aggressor whose crosstalk is the derivative of that pulse.
path_pulse victim_pulse(modulation symbols) {
  return {rc_pulse(symbols == modulation::pam4 ? 0.2 : 0.3), 16, 1e-12};
}

aggressor_pulse derivative_aggressor(modulation symbols, double scale) {
  std::vector<double> p = victim_pulse(symbols).samples, x(p.size(), 0.0);
  for (std::size_t n = 4; n < p.size(); ++n) x[n] = scale * (p[n] - p[n - 4]);
  return {x, 0};
}

// The brute force: the whole eye at every shift, read at the best phase of the eye without the aggressor.
TEST(statistical_eye, worst_aggressor_shift_is_the_brute_force_one_on_any_thread_count) {
  for (modulation symbols : {modulation::nrz, modulation::pam4}) {
    statistical_eye_settings settings = settings_of(0.004, 1e-12);
    settings.symbols = symbols;
    settings.rj_ui = 0.02;
    int best = compute_statistical_eye(victim_pulse(symbols), settings).best_phase_index + 8;
    std::vector<double> smallest;
    for (int shift = 0; shift < 16; ++shift) {
      aggressor_pulse x = derivative_aggressor(symbols, 0.2);
      x.shift = shift;
      settings.aggressors = {x};
      double opening = 1e9;
      for (const statistical_eye& eye : every_eye(compute_statistical_eye(victim_pulse(symbols), settings)))
        opening = std::min(opening, eye.opening_v[best]);
      smallest.push_back(opening);
    }
    int expected = static_cast<int>(std::min_element(smallest.begin(), smallest.end()) - smallest.begin());
    EXPECT_GT(*std::max_element(smallest.begin(), smallest.end()) - smallest[expected], 0.01);
    // Each aggressor alone: the other one is left out.
    settings.aggressors = {derivative_aggressor(symbols, 0.6), derivative_aggressor(symbols, 0.2)};
    for (unsigned threads : {1u, 3u, 0u}) {
      settings.threads = threads;
      EXPECT_EQ(worst_aggressor_shifts(victim_pulse(symbols), settings)[1], expected)
          << modulation_name(symbols);
    }
  }
}

TEST(statistical_eye, thread_count_changes_no_figure_of_pam4_with_jitter_and_crosstalk) {
  statistical_eye_settings settings = settings_of(0.003, 1e-12);
  settings.symbols = modulation::pam4;
  settings.rj_ui = 0.01;
  settings.dj_ui = 0.05;
  path_pulse victim = victim_pulse(modulation::pam4);
  settings.aggressors = {derivative_aggressor(modulation::pam4, 0.06), {victim.samples, 5}};
  for (double& v : settings.aggressors[1].samples) v *= 0.02;
  statistical_eye one = compute_statistical_eye(victim, settings);
  EXPECT_GT(one.eye_height, 0.0);
  EXPECT_LT(one.eye_height, one.eye_height_without_crosstalk);
  for (unsigned threads : {2u, 5u, 16u, 0u}) {
    settings.threads = threads;
    EXPECT_TRUE(one == compute_statistical_eye(victim, settings));
  }
}

// The target-only eye is the whole eye but for the other BERs' contours:
// every other figure the same to the bit, whether the target is one of the
// contour BERs, lies near one (and so is taken as it) or lies between them;
// the search's eye also leaves out the height without crosstalk.
TEST(statistical_eye, a_search_s_eye_leaves_every_other_figure_as_it_was) {
  struct case_of {
    modulation symbols;
    double ber;
    bool jitter_and_crosstalk;
  };
  for (case_of c :
       {case_of{modulation::nrz, 1e-12, false}, case_of{modulation::nrz, 3e-11, true},
        case_of{modulation::nrz, 1e-12 * (1 + 1e-11), false}, case_of{modulation::pam4, 1e-6, true}}) {
    SCOPED_TRACE(c.ber);
    statistical_eye_settings settings = settings_of(0.003, c.ber);
    settings.symbols = c.symbols;
    path_pulse victim = victim_pulse(c.symbols);
    if (c.jitter_and_crosstalk) {
      settings.rj_ui = 0.01;
      settings.aggressors = {derivative_aggressor(c.symbols, 0.06)};
    }
    statistical_eye whole = compute_statistical_eye(victim, settings);
    settings.target_ber_only = true;
    statistical_eye target = compute_statistical_eye(victim, settings);
    auto target_contour_only = [](statistical_eye& eye) {
      auto nearest = std::min_element(eye.contours.begin(), eye.contours.end(), [&](auto& x, auto& y) {
        return std::abs(x.ber - eye.ber) < std::abs(y.ber - eye.ber);
      });
      eye.contours = {*nearest};
    };
    target_contour_only(whole);
    for (statistical_eye& each : whole.eyes) target_contour_only(each);
    EXPECT_EQ(whole.eyes.size(), c.symbols == modulation::pam4 ? 3u : 0u);
    EXPECT_GT(whole.eye_height, 0.0);
    EXPECT_TRUE(whole == target);
    // Without the height without crosstalk, only that figure is left out (at 0).
    settings.height_without_crosstalk = false;
    statistical_eye searched = compute_statistical_eye(victim, settings);
    auto left_out = [&](statistical_eye& eye) {
      if (c.jitter_and_crosstalk) eye.eye_height_without_crosstalk = 0.0;
    };
    left_out(whole);
    for (statistical_eye& each : whole.eyes) left_out(each);
    EXPECT_TRUE(whole == searched);
  }
}

TEST(worker_threads, a_failure_on_any_thread_reaches_the_caller) {
  for (int failing : {0, 3}) {
    int finished = 0;
    std::mutex lock;
    EXPECT_THROW(run_on_threads(5,
                                [&](int worker) {
                                  if (worker == failing) throw std::runtime_error("out of memory");
                                  std::lock_guard<std::mutex> hold(lock);
                                  ++finished;
                                }),
                 std::runtime_error);
    EXPECT_EQ(finished, 4);  // every other worker ran to its end
  }
}

TEST(statistical_eye, noise_gain_is_the_root_sum_of_squares) {
  EXPECT_EQ(noise_gain({3.0, -4.0}), 5.0);
  EXPECT_EQ(noise_gain({}), 0.0);
}

TEST(statistical_eye, refuses_input_it_cannot_measure) {
  auto refuses = [](path_pulse pulse, statistical_eye_settings settings) {
    try {
      compute_statistical_eye(pulse, settings);
    } catch (const host_error& error) {
      return error.code() == exit_code::bad_input;
    }
    return false;
  };
  path_pulse good{{0.2, 1.0, 0.3}, 1, 1e-12};
  statistical_eye_settings fine;
  EXPECT_FALSE(refuses(good, fine));
  EXPECT_TRUE(refuses({{}, 1, 1e-12}, fine));
  EXPECT_TRUE(refuses({{-1.0, -0.5}, 1, 1e-12}, fine));
  EXPECT_TRUE(refuses({{1.0, NAN}, 1, 1e-12}, fine));
  EXPECT_TRUE(refuses({{1.0}, 0, 1e-12}, fine));
  for (double ber : {0.0, 0.5, -1e-12}) {
    statistical_eye_settings s;
    s.ber = ber;
    EXPECT_TRUE(refuses(good, s)) << ber;
  }
  statistical_eye_settings negative_noise;
  negative_noise.noise_rms = -0.001;
  EXPECT_TRUE(refuses(good, negative_noise));
  for (double jitter : {-0.01, std::nan(""), 1.5}) {
    statistical_eye_settings s;
    s.rj_ui = jitter;
    EXPECT_TRUE(refuses(good, s)) << jitter;
    s.rj_ui = 0.0;
    s.dj_ui = jitter * 4;
    EXPECT_TRUE(refuses(good, s)) << jitter;
  }
  path_pulse two_per_ui{{0.2, 1.0, 0.3}, 2, 1e-12};
  for (aggressor_pulse x :
       {aggressor_pulse{{0.1}, -1}, aggressor_pulse{{0.1}, 2}, aggressor_pulse{{0.1, NAN}, 0}}) {
    statistical_eye_settings s;
    s.aggressors = {x};
    EXPECT_TRUE(refuses(two_per_ui, s));
  }
  statistical_eye_settings one_aggressor;
  one_aggressor.aggressors = {{{0.1}, 1}};
  EXPECT_FALSE(refuses(two_per_ui, one_aggressor));
}

}  // namespace
}  // namespace tapline::host
