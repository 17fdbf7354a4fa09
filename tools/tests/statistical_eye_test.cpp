// The statistical eye against answers worked out by hand: closed forms of
// a few cursors plus Gaussian noise, binomial ISI without noise, the
// Q-function bathtub of a pulse without ISI.
#include "tools/host/analysis/statistical_eye.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "tools/host/analysis/worker_threads.h"
#include "tools/host/output/host_error.h"

namespace tapline::host {
namespace {

constexpr double kA = 0.5;

// Q(x) = P(N(0,1) > x).
double q_function(double x) { return 0.5 * std::erfc(x / std::sqrt(2.0)); }

// The x in [low, high] where an increasing function reaches the value.
double solve_increasing(const std::function<double(double)>& f, double value, double low, double high) {
  for (int i = 0; i < 200; ++i) {
    double mid = 0.5 * (low + high);
    (f(mid) < value ? low : high) = mid;
  }
  return 0.5 * (low + high);
}

// Every value of sum(ak ck) over the sign patterns of the ISI cursors.
std::vector<double> isi_values(const std::vector<double>& cursors) {
  std::vector<double> values{0.0};
  for (double c : cursors) {
    std::vector<double> next;
    for (double v : values) next.insert(next.end(), {v + kA * c, v - kA * c});
    values = next;
  }
  return values;
}

// P(y < v | +A) with y = A c0 + ISI + n: the mean of Q((A c0 + isi - v) / sigma) over the patterns.
double below_given_one(double v, double main, const std::vector<double>& isi, double sigma) {
  double sum = 0.0;
  for (double x : isi) sum += q_function((kA * main + x - v) / sigma);
  return sum / static_cast<double>(isi.size());
}

// P(y > v | -A): the mean of Q((v + A c0 - isi) / sigma).
double above_given_zero(double v, double main, const std::vector<double>& isi, double sigma) {
  double sum = 0.0;
  for (double x : isi) sum += q_function((v + kA * main - x) / sigma);
  return sum / static_cast<double>(isi.size());
}

statistical_eye eye_of(std::vector<double> samples, int samples_per_ui, double sigma, double ber,
                       int bins_per_swing = 4096, unsigned threads = 1) {
  statistical_eye_settings settings;
  settings.amplitude = kA;
  settings.noise_rms = sigma;
  settings.ber = ber;
  settings.bins_per_swing = bins_per_swing;
  settings.threads = threads;
  return compute_statistical_eye({std::move(samples), samples_per_ui, 1e-12}, settings);
}

const ber_contour& contour_at(const statistical_eye& eye, double ber) {
  for (const ber_contour& c : eye.contours)
    if (c.ber == ber) return c;
  throw std::logic_error("no contour at that BER");
}

// A smooth low-pass pulse at 16 samples per UI: the impulse response of four
// equal RC poles, x^3 e^-x with x = t / 0.3 UI, over 12 UI, peak 0.6.
std::vector<double> rc_pulse() {
  std::vector<double> p;
  for (int n = 0; n < 16 * 12; ++n) {
    double x = n / 16.0 / 0.3;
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
};

class closed_form : public testing::TestWithParam<closed_form_case> {};

TEST_P(closed_form, edges_height_and_bathtub_match_the_sum_over_patterns) {
  const closed_form_case& t = GetParam();
  statistical_eye eye = eye_of(t.pulse, 1, t.sigma, t.ber);
  auto peak = std::max_element(t.pulse.begin(), t.pulse.end());
  double main = *peak;
  std::vector<double> others(t.pulse.begin(), peak);
  others.insert(others.end(), peak + 1, t.pulse.end());
  std::vector<double> isi = isi_values(others);
  double reach = 2.0 + 40.0 * t.sigma;
  double upper = solve_increasing([&](double v) { return below_given_one(v, main, isi, t.sigma); }, t.ber,
                                  -reach, reach);
  double lower = -solve_increasing([&](double v) { return above_given_zero(-v, main, isi, t.sigma); }, t.ber,
                                   -reach, reach);
  const ber_contour& at_target = contour_at(eye, t.ber);
  double bin = eye.bin_v;
  EXPECT_NEAR(at_target.upper_v[0], upper, bin / 2);
  EXPECT_NEAR(at_target.lower_v[0], lower, bin / 2);
  EXPECT_NEAR(eye.eye_height, upper - lower, bin);
  EXPECT_EQ(eye.eye_width_ui, 1.0);
  EXPECT_EQ(eye.main_cursor_v, main);
  auto decision_ber = [&](double v) {
    return 0.5 * below_given_one(v, main, isi, t.sigma) + 0.5 * above_given_zero(v, main, isi, t.sigma);
  };
  expect_ber(eye.bathtub.ber[0], decision_ber(0.0));
  for (std::size_t r = 0; r < eye.vertical_bathtub.v.size(); r += 7)
    expect_ber(eye.vertical_bathtub.ber[r], decision_ber(eye.vertical_bathtub.v[r]));
}

INSTANTIATE_TEST_SUITE_P(few_cursors, closed_form,
                         testing::Values(closed_form_case{{1.0}, 0.05, 1e-12},
                                         closed_form_case{{1.0, 0.25}, 0.03, 1e-12},
                                         closed_form_case{{0.125, 1.0, 0.25, -0.125}, 0.02, 1e-15},
                                         closed_form_case{{0.1, 1.0, 0.37, 0.11}, 0.04, 3e-8}));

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
}

}  // namespace
}  // namespace tapline::host
