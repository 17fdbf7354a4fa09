#include "tools/host/signals/link_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tools/host/base/host_error.h"
#include "tools/host/signals/channel_response.h"

namespace tapline::host {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kUi = 1.0 / 53.125e9;
constexpr double kRate = 53.125e9;
constexpr int kSamplesPerUi = 16;
constexpr double kDt = kUi / kSamplesPerUi;

struct response_case {
  const char* what;
  std::complex<double> got;
  std::complex<double> expected;
};

std::complex<double> degrees(double magnitude, double angle) {
  return std::polar(magnitude, angle * kPi / 180.0);
}

ctle_settings ctle_of(double gdc, double gdc2) {
  ctle_settings ctle;
  ctle.gdc_db = gdc;
  ctle.gdc2_db = gdc2;
  return ctle;
}

TEST(link_blocks, responses_meet_their_closed_forms) {
  tx_ffe ffe{{-0.1, 0.7, -0.2}, 1};
  ctle_settings flat = ctle_of(0.0, 0.0);
  double tr = 8e-12;
  const response_case cases[] = {
      {"FFE at DC: the sum of the taps", tx_ffe_response(ffe, 0.0, kUi), 0.4},
      {"FFE at Nyquist: alternating signs", tx_ffe_response(ffe, 0.5 * kRate, kUi), 0.1 + 0.7 + 0.2},
      {"FFE at fb/4: c(-1) leads by 90 degrees", tx_ffe_response(ffe, 0.25 * kRate, kUi), {0.7, -0.1 + 0.2}},
      {"transition at DC", transition_response(0.0, tr), 1.0},
      {"transition at 1.6832 / (pi Tr): 1/e", transition_response(1.6832 / (kPi * tr), tr), std::exp(-1.0)},
      {"CTLE at DC: both stages' gains", ctle_response(ctle_of(-6.0, -3.0), 0.0, kRate),
       std::pow(10.0, -9.0 / 20.0)},
      {"flat CTLE at fp2 = fb: one pole's 45 degrees", ctle_response(flat, kRate, kRate),
       degrees(1.0 / std::sqrt(2.0), -45.0)},
      {"filter at DC", rx_filter_response(0.0, 0.75 * kRate), 1.0},
      {"filter at fr: -3 dB, -180 degrees", rx_filter_response(0.75 * kRate, 0.75 * kRate),
       degrees(1.0 / std::sqrt(2.0), 180.0)},
  };
  for (const response_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(c.got.real(), c.expected.real(), 1e-6);
    EXPECT_NEAR(c.got.imag(), c.expected.imag(), 1e-6);
  }
  // The CTLE's zero: at f = fz with gdc = -20 dB the first stage's numerator
  // is 0.1 + j, over (1 + j)(1 + j 0.4).
  std::complex<double> j(0.0, 1.0);
  std::complex<double> at_zero = ctle_response(ctle_of(-20.0, 0.0), 0.4 * kRate, kRate);
  std::complex<double> expected =
      (0.1 + j) / ((1.0 + j) * (1.0 + 0.4 * j)) * (1.0 + 32.0 * j) / (1.0 + 32.0 * j);
  EXPECT_NEAR(std::abs(at_zero - expected), 0.0, 1e-9);
}

TEST(link_blocks, tx_ffe_on_an_ideal_channel_gives_cursors_equal_to_the_taps) {
  tx_ffe ffe = normalized_tx_ffe({-0.02, 0.1, -0.2, 0.8, -0.06}, 3);
  std::vector<double> ideal{1.0 / kDt};
  pulse_response pulse = pulse_from_impulse(through_tx_ffe(ideal, ffe, kSamplesPerUi), kDt, kSamplesPerUi);
  std::vector<double> cursors = pulse_cursors(pulse, -3, 1);
  ASSERT_EQ(cursors.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(cursors[i], ffe.taps[i], 1e-12);
  double sum = 0.0;
  for (double tap : ffe.taps) sum += std::abs(tap);
  EXPECT_DOUBLE_EQ(sum, 1.0);
  EXPECT_DOUBLE_EQ(ffe.taps[3], 0.8 / 1.18);
}

TEST(link_blocks, tx_ffe_whose_main_is_not_the_largest_is_refused) {
  for (auto [taps, main] :
       {std::pair{std::vector<double>{0.9, -0.95}, 0}, std::pair{std::vector<double>{0.5}, 1},
        std::pair{std::vector<double>{0.0, 0.0}, 0}}) {
    try {
      normalized_tx_ffe(taps, main);
      FAIL();
    } catch (const host_error& error) {
      EXPECT_EQ(error.code(), exit_code::bad_command_line);
    }
  }
}

std::vector<double> smooth_impulse() {
  std::vector<double> impulse(40 * kSamplesPerUi);
  for (std::size_t k = 0; k < impulse.size(); ++k) {
    double t = static_cast<double>(k) / kSamplesPerUi - 8.0;
    impulse[k] = 1e10 * std::exp(-t * t);
  }
  return impulse;
}

TEST(link_blocks, ctle_with_zero_gain_its_zero_on_its_pole_and_no_second_pole_is_the_identity) {
  link_blocks blocks;
  ctle_settings ctle = ctle_of(0.0, 0.0);
  ctle.fp2 = {1e30, false};
  blocks.ctle = ctle;
  std::vector<double> impulse = smooth_impulse();
  std::vector<double> folded = through_analog_blocks(impulse, kDt, blocks, kUi);
  ASSERT_GE(folded.size(), impulse.size());
  for (std::size_t k = 0; k < folded.size(); ++k)
    EXPECT_NEAR(folded[k], k < impulse.size() ? impulse[k] : 0.0, 1e-9 * 1e10) << k;
}

TEST(link_blocks, folded_impulse_keeps_the_blocks_dc_gain_and_the_gaussian_its_lead) {
  link_blocks blocks;
  blocks.ctle = ctle_of(-6.0, -2.0);
  blocks.rx_filter = 0.75;
  blocks.rise_time_s = 6e-12;
  std::vector<double> impulse = smooth_impulse();
  std::vector<double> folded = through_analog_blocks(impulse, kDt, blocks, kUi);
  double before = 0.0, after = 0.0;
  for (double h : impulse) before += h;
  for (double h : folded) after += h;
  EXPECT_NEAR(after / before, std::pow(10.0, -8.0 / 20.0), 1e-9);
  // Nothing of the Gaussian's leading half wraps to the end of the FFT.
  std::size_t lead = leading_samples(blocks, kDt);
  EXPECT_GT(lead, 0u);
  EXPECT_LT(std::abs(folded.back()), 1e-9 * 1e10);
}

TEST(link_blocks, ctle_text_reads_back_and_fractions_of_the_rate) {
  ctle_settings ctle = parse_ctle("gdc=-7,gdc2=-1.5,fz=21.25e9,fp1=0.4fb");
  EXPECT_EQ(ctle.gdc_db, -7.0);
  EXPECT_EQ(ctle.gdc2_db, -1.5);
  EXPECT_EQ(ctle.fz.hz(kRate), 21.25e9);
  EXPECT_DOUBLE_EQ(ctle.fp1.hz(kRate), 0.4 * kRate);
  EXPECT_DOUBLE_EQ(ctle.flf.hz(kRate), kRate / 80.0);
  EXPECT_EQ(parse_ctle(ctle_text(ctle)), ctle);
  for (const char* bad : {"gdc", "gdc=x", "fz=-1", "q=1", "gdc=-100"})
    EXPECT_THROW(parse_ctle(bad), host_error) << bad;
}

TEST(link_blocks, tune_grids_override_only_the_entries_named_and_read_back) {
  link_tune_grid grid;
  parse_tx_grid("c-1=-0.2:0:0.05,c0min=0.6", grid);
  parse_ctle_grid("gdc2=-3:0:0.5", grid);
  link_tune_grid expected;
  expected.tx[2] = {-0.2, 0.0, 0.05};
  expected.lowest_main = 0.6;
  expected.gdc2_db = {-3.0, 0.0, 0.5};
  EXPECT_EQ(grid, expected);
  link_tune_grid again;
  parse_tx_grid(tx_grid_text(grid), again);
  parse_ctle_grid(ctle_grid_text(grid), again);
  EXPECT_EQ(again, grid);
  for (const char* bad : {"c-3", "c-3=0:1", "c-3=0:-0.1:0.02", "c-3=-2:0:0.02", "c-3=-0.06:0:0",
                          "c-3=0:1:1e-6", "c2=0:0.1:0.02", "c0min=0", "c0min=x"})
    EXPECT_THROW(parse_tx_grid(bad, grid), host_error) << bad;
  for (const char* bad : {"gdc=-20:0", "gdc=-100:0:1", "fz=-1:0:1"})
    EXPECT_THROW(parse_ctle_grid(bad, grid), host_error) << bad;
}

}  // namespace
}  // namespace tapline::host
