// One cursor's step over the ISI's masses: its known answer on an atom, and
// the SIMD lanes the CPU runs (the step, a crosstalk's scaled copies and
// their flush, the skipped terms among them, the noise convolution's dot
// products)
// giving the plain loop's (or Eigen's dot product's) bits on every bin (odd
// counts for the lanes' tails, masses across the flush level and
// subnormals).
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/host/analysis/statistical_eye_internal.h"

namespace tapline::host::statistical_eye_internal {
namespace {

TEST(CursorStep, SplitsAnAtomBetweenTheBinsAroundEachCopy) {
  isi_distribution isi(8, 3);
  isi.add_cursor(2.25);  // copies at +-2.25 bins: 3/8 on +-2, 1/8 on +-3, the mean kept
  isi.mirror_upper_half();
  const double* mass = isi.masses_from(isi.centre() - 4);
  std::vector<double> expected{0.0, 0.125, 0.375, 0.0, 0.0, 0.0, 0.375, 0.125, 0.0};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(mass[i], expected[i]) << i;
  EXPECT_EQ(isi.lowest(), isi.centre() - 3);
  EXPECT_EQ(isi.highest(), isi.centre() + 3);
}

double plain_step(const double* in, int i, int q, double near, double far) {
  double sum = near * (in[i - q] + in[i + q]) + far * (in[i - q - 1] + in[i + q + 1]);
  return sum < kNegligible ? 0.0 : sum;
}

// A chain of cursors (under a bin, whole bins, wide ones, and 24 whose far
// weight of 5e-15 flushes the outermost bins, so the ends are trimmed) gives,
// bin for bin on both sides of the centre, the plain step over the whole grid.
TEST(CursorStep, ChainGivesThePlainStepsOnBothHalves) {
  std::vector<double> shifts{0.3, 0.7, 2.25, 0.05, 9.5, 1.0, 30.125, 0.5, 4.75};
  shifts.insert(shifts.end(), 24, 2.00000000000001);
  int half_width = 1, largest = 0;
  for (double s : shifts) {
    half_width += static_cast<int>(std::floor(s)) + 1;
    largest = std::max(largest, static_cast<int>(std::floor(s)));
  }
  isi_distribution isi(half_width, largest + 1);
  const int pad = largest + 2, centre = pad + half_width;
  std::vector<double> plain(static_cast<std::size_t>(2 * centre + 1), 0.0), next = plain;
  plain[centre] = 1.0;
  for (double s : shifts) {
    isi.add_cursor(s);
    int q = static_cast<int>(std::floor(s));
    double f = s - q;
    for (int i = q + 1; i + q + 1 < static_cast<int>(plain.size()); ++i)
      next[i] = plain_step(plain.data(), i, q, 0.5 * (1.0 - f), 0.5 * f);
    plain.swap(next);
  }
  isi.mirror_upper_half();
  EXPECT_GT(isi.lowest(), isi.centre() - half_width + 1);  // flushed ends trimmed
  for (int i = 0; i < static_cast<int>(plain.size()); ++i) {
    int bin = isi.centre() + i - centre;
    bool occupied = bin >= isi.lowest() && bin <= isi.highest();
    double mass = occupied ? *isi.masses_from(bin) : 0.0;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(mass), std::bit_cast<std::uint64_t>(plain[i])) << bin;
  }
}

struct step_case {
  int count;
  int q;
  double f;
};

class CursorStepLanes : public testing::TestWithParam<step_case> {};

// Log-uniform masses: half from 1e-300 to 1, half from 1e-320 to 1e-280.
std::vector<double> random_masses(std::size_t count, std::uint64_t state) {
  std::vector<double> masses(count);
  for (double& m : masses) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    double u = static_cast<double>(state >> 11) / 9007199254740992.0;
    m = (state >> 10) & 1 ? std::pow(10.0, -300.0 * u) : std::pow(10.0, -280.0 - 40.0 * u);
  }
  return masses;
}

TEST_P(CursorStepLanes, GiveThePlainLoopsBits) {
  const step_case c = GetParam();
  int pad = c.q + 1;
  std::vector<double> in = random_masses(static_cast<std::size_t>(c.count + 2 * pad), 12345);
  double near = 0.5 * (1.0 - c.f), far = 0.5 * c.f;
  std::vector<double> out(static_cast<std::size_t>(c.count), -1.0), stepped = in;
  cursor_step(stepped.data() + pad, c.q, near, far, out.data(), c.count);
  int flushed = 0;
  for (int i = 0; i < c.count; ++i) {
    double expected = plain_step(in.data() + pad, i, c.q, near, far);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(out[i]), std::bit_cast<std::uint64_t>(expected)) << i;
    flushed += expected == 0.0;
  }
  if (c.count > 100) {
    EXPECT_GT(flushed, 0);
  }
  // The inputs are only read.
  for (int i = 0; i < static_cast<int>(in.size()); ++i) EXPECT_EQ(stepped[i], in[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, CursorStepLanes,
                         testing::Values(step_case{0, 0, 0.5}, step_case{1, 0, 0.3}, step_case{3, 1, 0.7},
                                         step_case{4, 2, 0.25}, step_case{7, 5, 0.9}, step_case{9, 0, 0.0},
                                         step_case{1001, 3, 0.123}, step_case{4096, 17, 0.999}));

// A crosstalk's bins (every `stride`-th of `span`, so empty ones between)
// over `masses` received masses, zero from `zeros_from` for `zero_run` bins.
struct crosstalk_case {
  int masses;
  int span;
  int stride;
  int zeros_from;
  int zero_run;
};

class WeightedSums : public testing::TestWithParam<crosstalk_case> {};

// Each output of the full convolution the sum over every bin's scaled copy,
// in order, then flushed: the terms the lanes skip (reading only the zeros
// around or inside the masses) change no bit.
TEST_P(WeightedSums, GiveThePlainSumOverEveryBin) {
  const crosstalk_case c = GetParam();
  std::vector<double> weights;
  std::vector<int> shifts;
  for (int t = 0; t < c.span; t += c.stride) {
    shifts.push_back(t);
    weights.push_back(random_masses(1, 31u + t)[0]);
  }
  std::vector<double> padded(static_cast<std::size_t>(c.masses + 2 * c.span), 0.0);
  std::vector<double> masses = random_masses(static_cast<std::size_t>(c.masses), 4242);
  for (int i = c.zeros_from; i < std::min(c.masses, c.zeros_from + c.zero_run); ++i) masses[i] = 0.0;
  std::copy(masses.begin(), masses.end(), padded.begin() + c.span);
  const double* x = padded.data() + c.span;
  int count = c.masses + c.span - 1;
  std::vector<double> sums(static_cast<std::size_t>(std::max(0, count)), -1.0);
  weighted_sums(weights.data(), shifts.data(), static_cast<int>(weights.size()), x, c.masses, sums.data(),
                count);
  for (int i = 0; i < count; ++i) {
    double expected = 0.0;
    for (std::size_t k = 0; k < weights.size(); ++k) expected = expected + weights[k] * x[i - shifts[k]];
    expected = expected < kNegligible ? 0.0 : expected;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sums[i]), std::bit_cast<std::uint64_t>(expected)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Spans, WeightedSums,
                         testing::Values(crosstalk_case{1, 1, 1, 0, 0}, crosstalk_case{7, 3, 1, 0, 0},
                                         crosstalk_case{101, 9, 4, 0, 0}, crosstalk_case{700, 311, 1, 0, 0},
                                         crosstalk_case{40, 300, 1, 0, 0}, crosstalk_case{37, 129, 3, 0, 0},
                                         crosstalk_case{500, 97, 2, 100, 250},
                                         crosstalk_case{300, 301, 1, 0, 150}));

// Every way the taps end against Eigen's packet pairs (1 to 9, and a noise
// kernel's 675), and output counts that leave every tail of the lanes.
TEST(SlidingDots, GiveEigensDotProductBits) {
  using map = Eigen::Map<const Eigen::VectorXd>;
  for (int taps : {1, 2, 3, 4, 5, 6, 7, 8, 9, 675}) {
    for (int count : {0, 1, 7, 8, 9, 31}) {
      std::vector<double> kernel = random_masses(static_cast<std::size_t>(taps), 777u + taps);
      std::vector<double> masses = random_masses(static_cast<std::size_t>(taps + count), 99u + count);
      std::vector<double> out(static_cast<std::size_t>(count), -1.0);
      sliding_dots(kernel.data(), taps, masses.data(), out.data(), count);
      for (int j = 0; j < count; ++j) {
        double expected = map(kernel.data(), taps).dot(map(masses.data() + j, taps));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(out[j]), std::bit_cast<std::uint64_t>(expected))
            << taps << " taps, output " << j;
      }
    }
  }
}

}  // namespace
}  // namespace tapline::host::statistical_eye_internal
