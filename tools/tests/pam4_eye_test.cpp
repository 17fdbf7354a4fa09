// The blind streamed eye of PAM4 waveforms whose levels and ISI are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "tools/host/analysis/eye_passes.h"
#include "tools/host/signals/stimulus.h"
#include "tools/tests/plain_convolution.h"

namespace tapline::host {
namespace {

constexpr int kSamplesPerUi = 8;

// Every pair of the four symbols once, cyclically (a de Bruijn sequence): a
// pattern repeating it sends each level equally often after each level.
const std::vector<int> kEveryPair{0, 0, 1, 0, 2, 0, 3, 1, 1, 2, 1, 3, 2, 2, 3, 3};

// Each UI flat at main * level[s] + post * level[previous s], the levels
// lowest first, the pattern repeated.
std::vector<double> flat_two_cursor_wave(const std::vector<double>& levels, double main, double post,
                                         int repeats) {
  std::vector<double> wave;
  std::size_t count = kEveryPair.size() * static_cast<std::size_t>(repeats);
  for (std::size_t u = 1; u <= count; ++u) {
    double now = levels[static_cast<std::size_t>(kEveryPair[u % kEveryPair.size()])];
    double before = levels[static_cast<std::size_t>(kEveryPair[(u - 1) % kEveryPair.size()])];
    wave.insert(wave.end(), kSamplesPerUi, main * now + post * before);
  }
  return wave;
}

struct streamed_eyes {
  eye_measurement smallest;  // eye_passes::eye()
  std::vector<eye_measurement> all;
};

// The three PAM4 passes over the wave fed in the blocks between the sorted
// cuts (the first 0, the last its size).
streamed_eyes measured_in_blocks(const std::vector<double>& wave, const std::vector<std::size_t>& cuts,
                                 int samples_per_ui = kSamplesPerUi) {
  eye_passes passes(samples_per_ui, modulation::pam4, false);
  for (int pass = 0; pass < eye_passes::count(); ++pass) {
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
      passes.add(wave.data() + cuts[i], cuts[i + 1] - cuts[i]);
    passes.end_pass();
  }
  return {passes.eye(), passes.eyes()};
}

// Every phase is as wide, so the centre is the UI's first phase, and each
// eye stays open half a UI after it and closes just before it, where the
// previous symbol begins.
void expect_flat_eye_width(const eye_measurement& eye) {
  EXPECT_EQ(eye.centre_phase, 0);
  EXPECT_EQ(eye.open_before, 0);
  EXPECT_EQ(eye.open_after, kSamplesPerUi / 2);
}

TEST(pam4_eye, without_isi_each_eye_is_a_third_of_the_nrz_eye) {
  constexpr double kA = kNrzLevel;
  std::vector<double> pam4 = flat_two_cursor_wave({-kA, -kA / 3, kA / 3, kA}, 1.0, 0.0, 20);
  std::vector<double> nrz = flat_two_cursor_wave({-kA, -kA, kA, kA}, 1.0, 0.0, 20);
  eye_measurement nrz_eye = measure_eye(nrz, kSamplesPerUi, 0);
  EXPECT_NEAR(nrz_eye.eye_height, 2 * kA, 1e-15);
  std::vector<eye_measurement> eyes = measure_eye(pam4, kSamplesPerUi, 0, modulation::pam4);
  ASSERT_EQ(eyes.size(), 3u);
  const std::vector<double> thresholds{-2 * kA / 3, 0.0, 2 * kA / 3};
  for (std::size_t e = 0; e < eyes.size(); ++e) {
    EXPECT_NEAR(eyes[e].eye_height, nrz_eye.eye_height / 3, 1e-15) << e;
    EXPECT_NEAR(eyes[e].threshold, thresholds[e], 1e-15) << e;
    expect_flat_eye_width(eyes[e]);
  }
}

// Uneven levels (a compressed top) and a post-cursor of 0.15: level k's UIs
// reach from main * L_k + post * L_0 to main * L_k + post * L_3, so eye e
// opens from main * L_e + post * L_3 to main * L_(e+1) + post * L_0. The
// middle threshold is the mean, (main + post) * mean(L); the outer ones the
// means of the upper and lower halves, main * mean(L_2, L_3) + post * mean(L)
// and likewise below.
TEST(pam4_eye, uneven_levels_with_a_post_cursor_open_the_known_eyes) {
  const std::vector<double> levels{-0.5, -0.15, 0.17, 0.42};
  constexpr double kMain = 0.85, kPost = 0.15;
  std::vector<double> wave = flat_two_cursor_wave(levels, kMain, kPost, 30);
  std::vector<eye_measurement> eyes = measure_eye(wave, kSamplesPerUi, 0, modulation::pam4);
  ASSERT_EQ(eyes.size(), 3u);
  double mean = (levels[0] + levels[1] + levels[2] + levels[3]) / 4;
  const std::vector<double> thresholds{kMain * (levels[0] + levels[1]) / 2 + kPost * mean,
                                       (kMain + kPost) * mean,
                                       kMain * (levels[2] + levels[3]) / 2 + kPost * mean};
  for (std::size_t e = 0; e < eyes.size(); ++e) {
    EXPECT_NEAR(eyes[e].threshold, thresholds[e], 1e-14) << e;
    EXPECT_NEAR(eyes[e].lowest_one, kMain * levels[e + 1] + kPost * levels[0], 1e-14) << e;
    EXPECT_NEAR(eyes[e].highest_zero, kMain * levels[e] + kPost * levels[3], 1e-14) << e;
    expect_flat_eye_width(eyes[e]);
  }
  // Heights 0.1595, 0.134, 0.0745: the compressed top eye is the smallest.
  EXPECT_NEAR(eyes[2].eye_height, 0.0745, 1e-14);
  EXPECT_EQ(measured_in_blocks(wave, {0, wave.size()}).smallest.eye_height, eyes[2].eye_height);
}

// A short lane: a raised-cosine lobe of 1.5 UI and a tenth of it one UI
// later, so that the PAM4 eyes stay open a good part of the UI.
std::vector<double> two_lobe_impulse(int samples_per_ui, double dt) {
  int lobe = 3 * samples_per_ui / 2;
  std::vector<double> impulse(static_cast<std::size_t>(samples_per_ui + lobe), 0.0);
  for (int k = 0; k < lobe; ++k) {
    double shape = (1.0 - std::cos(2.0 * std::numbers::pi * (k + 0.5) / lobe)) / (lobe * dt);
    impulse[static_cast<std::size_t>(k)] += shape;
    impulse[static_cast<std::size_t>(k + samples_per_ui)] += 0.1 * shape;
  }
  return impulse;
}

void expect_same_eye(const eye_measurement& got, const eye_measurement& expected) {
  EXPECT_EQ(got.threshold, expected.threshold);
  EXPECT_EQ(got.centre_phase, expected.centre_phase);
  EXPECT_EQ(got.eye_height, expected.eye_height);
  EXPECT_EQ(got.lowest_one, expected.lowest_one);
  EXPECT_EQ(got.highest_zero, expected.highest_zero);
  EXPECT_EQ(got.open_before, expected.open_before);
  EXPECT_EQ(got.open_after, expected.open_after);
  EXPECT_EQ(got.unit_intervals, expected.unit_intervals);
}

// The streaming passes see the waveform in any blocks and give exactly the
// eyes of one block holding all of it.
// Between the symbols the traces swing wider than at the centre (0.9 times
// the sum of two neighbours, as an overshooting equaliser's do), so the mean
// distance from the middle threshold peaks there; the traces run through
// the thresholds there, though, and the centre is where they sit on the levels.
TEST(pam4_eye, the_centre_is_where_the_traces_sit_on_the_levels_not_where_they_swing_widest) {
  const std::vector<double> levels{-0.5, -1.0 / 6, 1.0 / 6, 0.5};
  std::vector<double> wave;
  for (int repeat = 0; repeat < 20; ++repeat)
    for (std::size_t u = 0; u < kEveryPair.size(); ++u) {
      double now = levels[static_cast<std::size_t>(kEveryPair[u])];
      double next = levels[static_cast<std::size_t>(kEveryPair[(u + 1) % kEveryPair.size()])];
      wave.push_back(now);
      wave.insert(wave.end(), kSamplesPerUi - 1, 0.9 * (now + next));
    }
  for (const eye_measurement& eye : measure_eye(wave, kSamplesPerUi, 0, modulation::pam4)) {
    EXPECT_EQ(eye.centre_phase, 0);
    EXPECT_NEAR(eye.eye_height, 1.0 / 3, 1e-12);
  }
}

TEST(pam4_eye, any_split_into_blocks_gives_the_same_eyes) {
  constexpr int kA = 16;
  constexpr double kDt = 1e-12;
  std::vector<std::uint8_t> bits = prbs_bits(15, 6000);
  std::vector<double> sent;
  for (std::size_t i = 0; i + 1 < bits.size(); i += 2)
    sent.insert(sent.end(), kA, pam4_level(bits[i], bits[i + 1]));
  std::vector<double> wave = convolved_directly(sent, two_lobe_impulse(kA, kDt), kDt);
  const std::int64_t first = 10 * kA;
  std::vector<eye_measurement> whole = measure_eye(wave, kA, first, modulation::pam4);
  for (const eye_measurement& eye : whole) EXPECT_GT(eye.open_before + eye.open_after, kA / 4);
  std::vector<double> measured(wave.begin() + first, wave.end());
  std::mt19937_64 random(5);
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<std::size_t> cuts{0, measured.size()};
    for (int i = 0; i < 20; ++i)
      cuts.push_back(std::uniform_int_distribution<std::size_t>(0, measured.size())(random));
    std::sort(cuts.begin(), cuts.end());
    streamed_eyes split = measured_in_blocks(measured, cuts, kA);
    ASSERT_EQ(split.all.size(), whole.size());
    for (std::size_t e = 0; e < whole.size(); ++e) expect_same_eye(split.all[e], whole[e]);
    expect_same_eye(split.smallest,
                    *std::min_element(whole.begin(), whole.end(), [](const auto& a, const auto& b) {
                      return a.eye_height < b.eye_height;
                    }));
  }
}

}  // namespace
}  // namespace tapline::host
