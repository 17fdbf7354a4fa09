// An NRZ eye not drawn gathers its openings in the first pass: wherever
// that guess holds the eye needs one pass, and either way its figures are
// those of the passes that wait for the centre, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/analysis/early_openings.h"
#include "tools/host/analysis/eye_passes.h"
#include "tools/host/signals/stimulus.h"
#include "tools/tests/plain_convolution.h"

namespace tapline::host {
namespace {

constexpr int kA = 16;
// Blocks cut UIs and the first UIs anywhere; the first block is long
// enough for early_centre to prove the centre.
constexpr std::size_t kBlock = 16411;

struct passes_result {
  std::vector<eye_measurement> eyes;
  int passes = 0;
};

// drawn: the eye diagram is gathered too, which waits for the centre.
passes_result measured(const std::vector<double>& stream, bool drawn) {
  eye_passes passes(kA, modulation::nrz, drawn);
  passes_result result;
  while (passes.passes_left() > 0) {
    for (std::size_t at = 0; at < stream.size(); at += kBlock)
      passes.add(stream.data() + at, std::min(kBlock, stream.size() - at));
    passes.end_pass();
    ++result.passes;
  }
  result.eyes = passes.eyes();
  return result;
}

void expect_same_bits(double got, double expected, const char* field) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
      << field << ": " << got << " against " << expected;
}

void expect_same_eye(const eye_measurement& got, const eye_measurement& expected) {
  expect_same_bits(got.threshold, expected.threshold, "threshold");
  expect_same_bits(got.eye_height, expected.eye_height, "eye_height");
  expect_same_bits(got.lowest_one, expected.lowest_one, "lowest_one");
  expect_same_bits(got.highest_zero, expected.highest_zero, "highest_zero");
  expect_same_bits(got.eye_width_ui, expected.eye_width_ui, "eye_width_ui");
  EXPECT_EQ(got.centre_phase, expected.centre_phase);
  EXPECT_EQ(got.open_before, expected.open_before);
  EXPECT_EQ(got.open_after, expected.open_after);
  EXPECT_EQ(got.unit_intervals, expected.unit_intervals);
}

double largest_magnitude(const std::vector<double>& values) {
  double largest = 0.0;
  for (double value : values) largest = std::max(largest, std::abs(value));
  return largest;
}

// PRBS-15 through a short hand-made channel: an open eye with a clear centre.
std::vector<double> through_channel(std::int64_t bits) {
  return convolved_directly(nrz_waveform(prbs_bits(15, bits), kA), hand_made_impulse(40, kA), 1e-12);
}

// The measured part: from `skip` on, less `short_by` samples at the end.
std::vector<double> part(const std::vector<double>& wave, std::size_t skip, std::size_t short_by = 7) {
  return {wave.begin() + static_cast<std::ptrdiff_t>(skip),
          wave.end() - static_cast<std::ptrdiff_t>(short_by)};
}

// Every n-th UI brought close to zero, the threshold's side kept: centre
// samples near the threshold.
std::vector<double> weakened_every(std::vector<double> stream, std::size_t n, double factor) {
  for (std::size_t ui = 0; (ui + 1) * kA <= stream.size(); ui += n)
    for (std::size_t k = 0; k < kA; ++k) stream[ui * kA + k] *= factor;
  return stream;
}

double mean_of(const std::vector<double>& samples, std::size_t count) {
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) sum += samples[i];
  return sum / static_cast<double>(count);
}

// The first UIs raised by `offset`, and every 89th UI after them held at a
// level between their mean (the threshold guessed) and the whole stream's:
// those UIs are decided one way against the mean, the other against the guess.
std::vector<double> between_guess_and_mean(std::vector<double> stream, double offset) {
  const auto first = static_cast<std::size_t>(early_openings::kPrefixUnitIntervals * kA);
  for (std::size_t i = 0; i < first; ++i) stream[i] += offset;
  double guess = mean_of(stream, first), level = 0.0;
  for (int round = 0; round < 4; ++round) {
    level = 0.5 * (guess + mean_of(stream, stream.size()));
    for (std::size_t ui = first / kA + 1; (ui + 1) * kA <= stream.size(); ui += 89)
      std::fill_n(stream.begin() + static_cast<std::ptrdiff_t>(ui * kA), kA, level);
  }
  double mean = mean_of(stream, stream.size());
  EXPECT_GT((level - mean) * (guess - level), 0.1 * (guess - mean) * (guess - mean));
  return stream;
}

struct early_case {
  std::string name;
  std::vector<double> stream;
  int passes;         // with the openings gathered in the first pass
  int waited_passes;  // with the openings' pass waiting for the centre
};

std::vector<early_case> early_cases() {
  const std::int64_t kUis = early_openings::kPrefixUnitIntervals + 2000;
  std::vector<double> wave = through_channel(kUis + 100);
  const std::size_t skip = 50 * kA + 5;  // the measured part starts mid-UI
  std::vector<early_case> cases;
  cases.push_back({"an open eye", part(wave, skip), 1, 2});
  cases.push_back({"UIs near the threshold", weakened_every(part(wave, skip), 89, 0.01), 1, 2});
  cases.push_back({"UIs between the guessed threshold and the mean",
                   between_guess_and_mean(part(wave, skip), largest_magnitude(wave) / 32.0), 1, 2});
  cases.push_back(
      {"a stream shorter than the first UIs", part(wave, skip, wave.size() - skip - 300 * kA - 3), 1, 2});
  // The centre at the UI's second sample: the first and last UIs' windows
  // reach past the measured part.
  int centre = measured(part(wave, skip), true).eyes[0].centre_phase;
  std::vector<double> early_centre = part(wave, skip + static_cast<std::size_t>(centre) + kA - 1, 3);
  EXPECT_EQ(measured(early_centre, true).eyes[0].centre_phase, 1);
  cases.push_back({"windows past both ends", early_centre, 1, 2});
  // The first UIs sampled half a UI later than the rest: their widest
  // phase is not the whole stream's.
  std::vector<double> shifted = part(wave, skip + kA / 2);
  shifted.resize(static_cast<std::size_t>(early_openings::kPrefixUnitIntervals + 300) * kA);
  shifted.insert(shifted.end(), wave.begin() + static_cast<std::ptrdiff_t>(skip), wave.end());
  shifted.insert(shifted.end(), wave.begin() + static_cast<std::ptrdiff_t>(skip), wave.end());
  cases.push_back({"a wrong centre guessed", shifted, 3, 3});
  // Nearly every UI within the band: more windows set aside than are kept,
  // until the band narrows round the mean. Early_centre cannot tell the
  // centre here: the centre's pass finds it, the openings' pass is left out.
  std::vector<double> crowded = weakened_every(part(wave, skip), 1, 0.01);
  std::copy(wave.begin() + 3000, wave.begin() + 3000 + 10 * kA, crowded.begin() + 5000);
  for (std::vector<double> once = crowded; crowded.size() < 2 * early_openings::kAsideSamples;)
    crowded.insert(crowded.end(), once.begin(), once.end());
  cases.push_back({"more UIs near the threshold than the store holds", crowded, 2, 3});
  // Every UI's centre sample at the mean, but two: no band leaves out
  // enough of them, and the eye is given up.
  std::vector<double> level(2 * early_openings::kAsideSamples, 0.0);
  std::fill_n(level.begin() + 100 * kA, kA, 1.0);
  std::fill_n(level.begin() + 101 * kA, kA, -1.0);
  cases.push_back({"every UI at the mean", level, 3, 3});
  return cases;
}

TEST(early_openings, one_pass_gives_the_figures_of_the_passes_that_wait_for_the_centre) {
  for (const early_case& c : early_cases()) {
    SCOPED_TRACE(c.name);
    passes_result waited = measured(c.stream, true);
    passes_result early = measured(c.stream, false);
    ASSERT_EQ(early.eyes.size(), 1u);
    ASSERT_EQ(waited.eyes.size(), 1u);
    expect_same_eye(early.eyes[0], waited.eyes[0]);
    EXPECT_EQ(early.passes, c.passes);
    EXPECT_EQ(waited.passes, c.waited_passes);
  }
}

}  // namespace
}  // namespace tapline::host
