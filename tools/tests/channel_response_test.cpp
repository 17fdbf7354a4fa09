#include "tools/host/signals/channel_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "tools/host/base/host_error.h"

namespace tapline::host {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kBitTime = 1.0 / 53.125e9;  // the UI of 106.25 Gb/s PAM4
constexpr int kSamplesPerUi = 32;
constexpr double kDt = kBitTime / kSamplesPerUi;
constexpr double kNyquistHz = 26.5625e9;

channel_transfer transfer(std::vector<double> hz, std::vector<std::complex<double>> h) {
  channel_transfer channel;
  channel.hz = std::move(hz);
  channel.h = std::move(h);
  channel.description = "S21 of a 2-port (1 -> 2)";
  channel.path = "ch.s2p";
  return channel;
}

TEST(channel_fft, is_the_smallest_power_of_two_spanning_the_file_step) {
  // 1 / (dt 50 MHz) = 34000 samples; of steps 50 and 100 MHz the lower median is taken.
  EXPECT_EQ(channel_fft_size(transfer({0.0, 50e6, 150e6}, {1.0, 1.0, 1.0}), kDt), 65536u);
  // Exactly 64: no doubling for rounding.
  EXPECT_EQ(channel_fft_size(transfer({0.0, 1e9, 2.1e9}, {1.0, 1.0, 1.0}), 1.0 / 64e9), 64u);
  try {
    channel_fft_size(transfer({1e9}, {1.0}), kDt);
    FAIL();
  } catch (const host_error& error) {
    EXPECT_STREQ(error.what(), "'ch.s2p' has one frequency; an impulse response needs at least two");
  }
}

std::complex<double> degrees(double magnitude, double angle) {
  return std::polar(magnitude, angle * kPi / 180.0);
}

// File points 1, 1.25, 2 and 4 GHz whose phase passes -180 degrees; a grid
// of 0.25 GHz (dt = 1/16 ns, N = 64) up to the sampling's 8 GHz limit; a
// link Nyquist frequency of 2 GHz leaves the taper from 3 to 4 GHz. Below
// 1 GHz the lines through the first two points reach DC at a magnitude of
// 1.3, clamped to 1, and a phase of 180 degrees.
TEST(channel_spectrum, interpolates_magnitude_and_unwrapped_phase_and_tapers) {
  channel_transfer channel = transfer(
      {1e9, 1.25e9, 2e9, 4e9}, {degrees(0.9, -100), degrees(0.8, -170), degrees(0.6, 160), degrees(0.2, 20)});
  double dt = 1.0 / 16e9;
  ASSERT_EQ(channel_fft_size(channel, dt), 32u);  // the median step, 0.75 GHz; the test's grid is finer
  std::vector<std::complex<double>> spectrum = channel_spectrum(channel, dt, 2e9, 64);
  ASSERT_EQ(spectrum.size(), 33u);
  struct point {
    std::size_t k;
    std::complex<double> value;
  };
  for (point p : {point{0, degrees(1.0, 180)}, point{2, degrees(0.95, 40)}, point{4, degrees(0.9, -100)},
                  point{6, degrees(0.8 - 0.2 / 3, -170 - 30.0 / 3)}, point{12, degrees(0.4, -270)},
                  point{14, degrees(0.5 * 0.3, -305)}, point{16, 0.0}, point{20, 0.0}, point{32, 0.0}})
    EXPECT_NEAR(std::abs(spectrum[p.k] - p.value), 0.0, 1e-14) << "bin " << p.k;
}

TEST(channel_spectrum, starts_from_the_sign_of_a_dc_value) {
  channel_transfer channel = transfer({0.0, 1e9, 2e9}, {-0.5, degrees(0.5, 170), degrees(0.5, -170)});
  std::vector<std::complex<double>> spectrum = channel_spectrum(channel, 1.0 / 8e9, 1e9, 16);  // 0.5 GHz grid
  EXPECT_NEAR(std::abs(spectrum[0] - -0.5), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(spectrum[1] - degrees(0.5, 175)), 0.0, 1e-15);
  EXPECT_NEAR(std::abs(spectrum[3] - degrees(0.5, 180)), 0.0, 1e-15);
}

// A matched line of loss a f nepers and delay tau: H(f) = exp(-a f - j 2 pi f tau).
// Its impulse response is the Lorentzian h(t) = 2a / (a^2 + (2 pi (t - tau))^2),
// and one UI T of 1 V gives p(t) = (atan(2 pi (t - tau) / a) - atan(2 pi (t - T - tau) / a)) / pi.
constexpr double kLossDbAtNyquist = 10.0;
constexpr double kA = kLossDbAtNyquist / (20.0 * std::numbers::log10e * kNyquistHz);
constexpr double kTau = 2e-9;

double analytic_pulse(double t) {
  return (std::atan(2.0 * kPi * (t - kTau) / kA) - std::atan(2.0 * kPi * (t - kBitTime - kTau) / kA)) / kPi;
}

// 0 to 200 GHz in 50 MHz steps, as real and imaginary parts.
std::string lossy_line_file() {
  std::string text = "# Hz S RI R 50\n";
  char line[200];
  for (int i = 0; i <= 4000; ++i) {
    double hz = 50e6 * i;
    std::complex<double> h = std::exp(std::complex<double>(-kA * hz, -2.0 * kPi * hz * kTau));
    std::snprintf(line, sizeof line, "%.17g 0 0 %.17g %.17g %.17g %.17g 0 0\n", hz, h.real(), h.imag(),
                  h.real(), h.imag());
    text += line;
  }
  return text;
}

// Tolerances: between file points |H| is interpolated with a relative error
// of about (50 MHz a)^2 / 8 < 1e-6 and the linear phase exactly; the taper
// above 150 GHz removes content of relative size exp(-150 GHz a) / (pi 150 GHz a)
// ~ 1e-4 from the pulse; the tail that wraps around the 20 ns span is below
// 1e-7; one UI is summed over 32 samples by the midpoint rule (error ~1e-5).
// The worst cursor is 9e-5 off a main cursor of 0.6; 3e-4 leaves room.
TEST(channel_response, matches_the_lossy_line_in_closed_form) {
  touchstone_data data = read_touchstone_text(lossy_line_file(), "line.s2p");
  channel_transfer channel = differential_transfer(data, std::nullopt);
  EXPECT_NEAR(insertion_loss_db(channel, kNyquistHz), kLossDbAtNyquist, 1e-4);
  EXPECT_EQ(dc_gain(channel), 1.0);

  channel_response response = impulse_response(channel, kDt, kNyquistHz);
  EXPECT_EQ(response.fft_size, 65536u);
  EXPECT_TRUE(response.decayed);
  EXPECT_EQ(decay_warning(response), "");
  EXPECT_NEAR(response.delay_s.value(), kTau, kDt);
  // The kept part starts where the Lorentzian reaches 1e-4 of its peak,
  // 100 a / (2 pi) before the delay.
  EXPECT_NEAR(static_cast<double>(response.first_kept) * kDt, kTau - 100.0 * kA / (2.0 * kPi), 2.0 * kDt);
  EXPECT_NEAR(response.impulse[static_cast<std::size_t>(std::lround(kTau / kDt)) - response.first_kept],
              2.0 / kA, 2e-3 * 2.0 / kA);

  pulse_response pulse = pulse_from_impulse(response.impulse, kDt, kSamplesPerUi);
  ASSERT_EQ(pulse.samples.size(), response.impulse.size() + kSamplesPerUi - 1);
  std::vector<double> cursors = pulse_cursors(pulse, -2, 10);
  for (int k = -2; k <= 10; ++k) {
    // p[m] sums samples first_kept + m - 31 .. first_kept + m: the UI ending half a sample after.
    double t = (static_cast<double>(response.first_kept + pulse.peak) + k * kSamplesPerUi + 0.5) * kDt;
    EXPECT_NEAR(cursors[static_cast<std::size_t>(k + 2)], analytic_pulse(t), 3e-4) << "cursor " << k;
  }
}

TEST(pulse_response, sums_one_ui_of_the_impulse) {
  pulse_response pulse = pulse_from_impulse({1.0, 2.0, 4.0}, 0.5, 2);
  EXPECT_EQ(pulse.samples, (std::vector<double>{0.5, 1.5, 3.0, 2.0}));
  EXPECT_EQ(pulse.peak, 2u);
  EXPECT_EQ(pulse_cursors(pulse, -2, 1), (std::vector<double>{0.0, 0.5, 3.0, 0.0}));
}

TEST(channel_response, of_a_too_coarse_file_has_not_decayed) {
  // 1 GHz steps give a 1 ns span, shorter than this line's delay of 2.1 ns:
  // the response wraps around and fills the whole span.
  channel_transfer channel = transfer({0.0, 1e9, 2e9}, {1.0, std::polar(0.9, -2.0 * kPi * 1e9 * 2.1e-9),
                                                        std::polar(0.8, -2.0 * kPi * 2e9 * 2.1e-9)});
  channel_response response = impulse_response(channel, 1.0 / 64e9, 1e9);
  EXPECT_FALSE(response.decayed);
  EXPECT_EQ(
      decay_warning(response),
      "the impulse response of 'ch.s2p' has not decayed below 0.0001 of its peak by the end of the FFT span "
      "(1e-09 s): the file's frequency step is too coarse for this channel");
}

// A pure delay H = g exp(-j 2 pi f d dt) of d samples, given from 0 Hz to
// the Nyquist frequency 1 / (2 dt): on an FFT grid whose bins fall on file
// points or between them its |H| and linear phase are interpolated exactly,
// so its inverse FFT is the tapered sinc
//   r[n] = (g / N) (1 + 2 sum_{k=1}^{N/2-1} w_k cos(2 pi k (n - d) / N)),
// w_k the taper: 1 up to 3/8 N, then a raised cosine to 0 at N/2. At n = d
// the raised cosine sums to half its length, so r[d] = 7/8 g.
constexpr double kDelayDt = 1.0 / 64e9;   // 32 GHz Nyquist
constexpr double kVictimStepHz = 0.25e9;  // N = 256
constexpr double kDelayNyquistHz = 8e9;   // 4 samples per UI, below the taper

channel_transfer pure_delay(double gain, int delay_samples, double step_hz) {
  std::vector<double> hz;
  std::vector<std::complex<double>> h;
  for (int i = 0; i * step_hz <= 0.5 / kDelayDt * (1.0 + 1e-12); ++i) {
    hz.push_back(i * step_hz);
    h.push_back(std::polar(gain, -2.0 * kPi * hz.back() * delay_samples * kDelayDt));
  }
  return transfer(std::move(hz), std::move(h));
}

// r[n] / dt, in 1/s as the kept samples are.
double tapered_sinc(double gain, int delay_samples, std::size_t fft_size, std::size_t n) {
  double size = static_cast<double>(fft_size);
  double sum = 1.0;
  for (std::size_t k = 1; k < fft_size / 2; ++k) {
    double taper = 1.0;
    if (k > 3 * fft_size / 8)
      taper = 0.5 * (1.0 + std::cos(kPi * (static_cast<double>(k) - 3.0 * size / 8.0) / (size / 8.0)));
    sum += 2.0 * taper *
           std::cos(2.0 * kPi * static_cast<double>(k) * (static_cast<double>(n) - delay_samples) / size);
  }
  return gain * sum / size / kDelayDt;
}

// Every kept sample is r's; the first and last are at or above level, their
// outer neighbours below it.
void expect_tapered_sinc_kept_at(const channel_response& response, double gain, int delay_samples,
                                 double level) {
  for (std::size_t i = 0; i < response.impulse.size(); ++i)
    EXPECT_NEAR(response.impulse[i],
                tapered_sinc(gain, delay_samples, response.fft_size, response.first_kept + i),
                1e-12 / kDelayDt)
        << "sample " << response.first_kept + i;
  std::size_t after = response.first_kept + response.impulse.size();
  EXPECT_GE(std::abs(response.impulse.front()), level);
  EXPECT_GE(std::abs(response.impulse.back()), level);
  EXPECT_LT(std::abs(tapered_sinc(gain, delay_samples, response.fft_size, response.first_kept - 1)), level);
  EXPECT_LT(std::abs(tapered_sinc(gain, delay_samples, response.fft_size, after)), level);
}

TEST(channel_response, of_a_pure_delay_is_the_tapered_sinc_trimmed_at_its_own_level) {
  channel_response response = impulse_response(pure_delay(1.0, 90, kVictimStepHz), kDelayDt, kDelayNyquistHz);
  EXPECT_EQ(response.fft_size, 256u);
  EXPECT_DOUBLE_EQ(response.delay_s.value(), 90 * kDelayDt);
  EXPECT_NEAR(response.impulse[90 - response.first_kept], 0.875 / kDelayDt, 1e-12 / kDelayDt);
  expect_tapered_sinc_kept_at(response, 1.0, 90, 1e-4 * 0.875 / kDelayDt);
  EXPECT_EQ(response.first_kept, 60u);  // |r| falls below 1e-4 of its peak 31 samples out
  EXPECT_TRUE(response.decayed);
}

// A coupling of gain 0.01 delayed by 50 samples against victims of gain 1
// delayed by 20 and 90: it peaks 50 samples after t = 0 whichever the victim,
// and is kept where it reaches 1e-4 of the victim's peak, 1e-2 of its own.
TEST(coupling_response, peaks_at_its_own_delay_and_is_trimmed_at_the_victims_level) {
  for (int victim_delay : {20, 90}) {
    channel_response victim =
        impulse_response(pure_delay(1.0, victim_delay, kVictimStepHz), kDelayDt, kDelayNyquistHz);
    channel_response coupling = coupling_response(pure_delay(0.01, 50, kVictimStepHz), kDelayDt, victim);
    EXPECT_EQ(coupling.fft_size, 256u);
    EXPECT_DOUBLE_EQ(coupling.delay_s.value(), 50 * kDelayDt);
    EXPECT_NEAR(coupling.impulse[50 - coupling.first_kept], 0.00875 / kDelayDt, 1e-12 / kDelayDt);
    expect_tapered_sinc_kept_at(coupling, 0.01, 50, 1e-4 * 0.875 / kDelayDt);
    EXPECT_EQ(coupling.first_kept, 44u) << "victim delay " << victim_delay;
    EXPECT_EQ(coupling.impulse.size(), 13u);
    EXPECT_TRUE(coupling.decayed);
    EXPECT_TRUE(coupling.of_coupling);
  }
}

// The coupling's phase steps by 2 pi d / N per file point: d stays below N / 2 to unwrap.
TEST(coupling_response, takes_the_larger_fft_of_its_own_and_the_victims) {
  channel_response victim = impulse_response(pure_delay(1.0, 90, kVictimStepHz), kDelayDt, kDelayNyquistHz);
  struct table_row {
    double coupling_step_hz;
    int delay_samples;
    std::size_t fft_size;
  };
  for (table_row row : {table_row{0.125e9, 200, 512}, table_row{0.5e9, 30, 256}}) {
    channel_response coupling =
        coupling_response(pure_delay(0.1, row.delay_samples, row.coupling_step_hz), kDelayDt, victim);
    EXPECT_EQ(coupling.fft_size, row.fft_size);
    EXPECT_DOUBLE_EQ(coupling.delay_s.value(), row.delay_samples * kDelayDt);
    expect_tapered_sinc_kept_at(coupling, 0.1, row.delay_samples, 1e-4 * 0.875 / kDelayDt);
  }
}

TEST(coupling_response, below_the_victims_level_everywhere_is_one_zero_sample_at_the_victims_start) {
  channel_response victim = impulse_response(pure_delay(1.0, 90, kVictimStepHz), kDelayDt, kDelayNyquistHz);
  for (double gain : {1e-7, 0.0}) {
    channel_response coupling = coupling_response(pure_delay(gain, 50, kVictimStepHz), kDelayDt, victim);
    EXPECT_EQ(coupling.impulse, std::vector<double>{0.0}) << "gain " << gain;
    EXPECT_EQ(coupling.first_kept, victim.first_kept);
    EXPECT_TRUE(coupling.decayed);
  }
}

TEST(coupling_response, that_has_not_decayed_below_the_victims_level_says_so) {
  // The too-coarse line of the test above, coupled at a tenth of itself.
  std::vector<double> hz = {0.0, 1e9, 2e9};
  std::vector<std::complex<double>> h;
  for (double f : hz) h.push_back(std::polar(1.0 - 0.1 * f / 1e9, -2.0 * kPi * f * 2.1e-9));
  channel_response victim = impulse_response(transfer(hz, h), 1.0 / 64e9, 1e9);
  for (std::complex<double>& value : h) value *= 0.1;
  channel_response coupling = coupling_response(transfer(hz, h), 1.0 / 64e9, victim);
  EXPECT_FALSE(coupling.decayed);
  EXPECT_EQ(
      decay_warning(coupling),
      "the impulse response of 'ch.s2p' has not decayed below 0.0001 of the victim's peak by the end of "
      "the FFT span (1e-09 s): the file's frequency step is too coarse for this channel");
}

// A matched line of loss a f nepers (loss_db_at_nyquist at 26.56 GHz) and
// delay tau, as a file gives it from first_hz to last_hz in 50 MHz steps. A
// lossless one is an ideal delay line: its phase is linear, so the line
// through the first two points is the phase itself.
channel_transfer delay_line(double loss_db_at_nyquist, double tau, double first_hz, double last_hz = 40e9) {
  double a = loss_db_at_nyquist / (20.0 * std::numbers::log10e * kNyquistHz);
  std::vector<double> hz;
  std::vector<std::complex<double>> h;
  for (auto i = std::lround(first_hz / 50e6); i <= std::lround(last_hz / 50e6); ++i) {
    hz.push_back(50e6 * static_cast<double>(i));
    h.push_back(std::exp(std::complex<double>(-a * hz.back(), -2.0 * kPi * hz.back() * tau)));
  }
  return transfer(std::move(hz), std::move(h));
}

std::vector<double> cursors_of(const channel_transfer& channel) {
  channel_response response = impulse_response(channel, kDt, kNyquistHz);
  return pulse_cursors(pulse_from_impulse(response.impulse, kDt, kSamplesPerUi), -2, 10);
}

// A file that starts above 0 Hz gives the cursors of the whole file: with a
// delay of 4.3 ns the phase turns more than once below 200 MHz, which a
// ramp from 0 to the wrapped angle at the first point would get wrong.
TEST(channel_spectrum, extends_a_file_starting_above_dc_along_its_first_two_points) {
  constexpr double kLongDelay = 4.3e-9;
  for (double loss_db : {0.0, 10.0}) {
    std::vector<double> whole = cursors_of(delay_line(loss_db, kLongDelay, 0.0));
    for (double first_hz : {50e6, 100e6, 200e6}) {
      std::vector<double> cropped = cursors_of(delay_line(loss_db, kLongDelay, first_hz));
      for (std::size_t k = 0; k < whole.size(); ++k)
        EXPECT_NEAR(cropped[k], whole[k], 1e-4 * whole[2])
            << loss_db << " dB line from " << first_hz << " Hz, cursor " << static_cast<int>(k) - 2;
    }
  }
}

TEST(channel_spectrum, takes_the_dc_magnitude_from_the_first_two_points_within_0_and_1) {
  struct table_row {
    double first, second;  // |H| at 1 and 2 GHz
    double dc;
  };
  for (table_row row : {table_row{0.8, 0.7, 0.9}, table_row{0.9, 0.6, 1.0}, table_row{0.2, 0.5, 0.0}}) {
    channel_transfer channel = transfer({1e9, 2e9, 4e9}, {row.first, row.second, 0.1});
    std::vector<std::complex<double>> spectrum = channel_spectrum(channel, 1.0 / 16e9, 1e9, 32);
    EXPECT_NEAR(spectrum[0].real(), row.dc, 1e-15) << row.first << ", " << row.second;
    EXPECT_NEAR(std::abs(spectrum[1] - 0.5 * (row.dc + row.first)), 0.0, 1e-15);  // 0.5 GHz, halfway
  }
}

// H = 1 up to 30 GHz: the taper is the raised cosine from its start to 30 GHz.
TEST(channel_spectrum, starts_the_taper_at_nyquist_when_that_lies_above_three_quarters_of_the_top) {
  struct table_row {
    double nyquist_hz;
    double taper_start_hz;
  };
  channel_transfer flat = transfer({0.0, 15e9, 30e9}, {1.0, 1.0, 1.0});
  for (table_row row :
       {table_row{kNyquistHz, kNyquistHz}, table_row{10e9, 22.5e9}, table_row{35e9, 22.5e9}}) {
    std::vector<std::complex<double>> spectrum = channel_spectrum(flat, kDt, row.nyquist_hz, 65536);
    double grid_step = 1.0 / (65536 * kDt);
    for (std::size_t k = 0; k < spectrum.size(); ++k) {
      double hz = static_cast<double>(k) * grid_step;
      double expected =
          hz <= row.taper_start_hz ? 1.0
          : hz >= 30e9
              ? 0.0
              : 0.5 * (1.0 + std::cos(kPi * (hz - row.taper_start_hz) / (30e9 - row.taper_start_hz)));
      ASSERT_NEAR(std::abs(spectrum[k] - expected), 0.0, 1e-15) << row.nyquist_hz << " Hz Nyquist, bin " << k;
    }
    if (row.nyquist_hz < 30e9) {
      EXPECT_EQ(spectrum[static_cast<std::size_t>(row.nyquist_hz / grid_step)], 1.0) << "the band to Nyquist";
    }
  }
}

TEST(channel_response, warns_of_a_file_that_stops_below_nyquist_or_just_above_it) {
  struct table_row {
    double last_hz;
    std::string warning;
  };
  for (const table_row& row : std::vector<table_row>{
           {20e9,
            "'ch.s2p' stops at 20 GHz, below Nyquist 26.5625 GHz: the channel is taken as 0 "
            "above its last frequency"},
           {28e9,
            "'ch.s2p' ends at 28 GHz, less than 10 % of Nyquist 26.5625 GHz above it: the taper "
            "to 0 there is steep, and the impulse response rings"},
           {40e9, ""}}) {
    channel_transfer channel = delay_line(10.0, 1e-9, 0.0, row.last_hz);
    channel_response response = impulse_response(channel, kDt, kNyquistHz);
    EXPECT_EQ(band_warning(response), row.warning);
    // The steep taper's ringing also outlasts the span.
    std::vector<std::string> warnings = response_warnings(response);
    EXPECT_EQ(warnings.empty() ? "" : warnings.front(), row.warning) << row.last_hz;
  }
}

// 1000 points from 10 MHz to 50 GHz, evenly spaced on a logarithmic scale,
// of the 10 dB line: the FFT follows the median step, and the cursors are
// the uniform 10 MHz file's.
TEST(channel_fft, follows_the_median_step_of_a_logarithmic_sweep) {
  double a = 10.0 / (20.0 * std::numbers::log10e * kNyquistHz);
  // A delay of 0.5 ns turns the phase by less than pi over the widest step, 430 MHz at 50 GHz.
  auto line = [&](double hz) { return std::exp(std::complex<double>(-a * hz, -2.0 * kPi * hz * 0.5e-9)); };
  std::vector<double> log_hz, uniform_hz;
  std::vector<std::complex<double>> log_h, uniform_h;
  for (int i = 0; i < 1000; ++i) log_hz.push_back(10e6 * std::pow(5000.0, i / 999.0));
  for (int i = 0; i <= 5000; ++i) uniform_hz.push_back(10e6 * i);
  for (double hz : log_hz) log_h.push_back(line(hz));
  for (double hz : uniform_hz) uniform_h.push_back(line(hz));
  channel_transfer sweep = transfer(log_hz, log_h);
  std::vector<double> steps;
  for (std::size_t i = 1; i < log_hz.size(); ++i) steps.push_back(log_hz[i] - log_hz[i - 1]);
  std::sort(steps.begin(), steps.end());
  std::size_t size = 2;
  while (static_cast<double>(size) * kDt * steps[(steps.size() - 1) / 2] < 1.0) size *= 2;
  EXPECT_EQ(channel_fft_size(sweep, kDt), size);
  EXPECT_LT(size, std::size_t{1} << 24);  // the smallest step, 86 kHz, would need 2^25 points

  std::vector<double> from_sweep = cursors_of(sweep);
  std::vector<double> from_uniform = cursors_of(transfer(uniform_hz, uniform_h));
  for (std::size_t k = 0; k < from_sweep.size(); ++k)
    EXPECT_NEAR(from_sweep[k], from_uniform[k], 1e-4 * from_uniform[2])
        << "cursor " << static_cast<int>(k) - 2;
}

// A time advance of 20 samples puts the peak 20 samples before the end of
// the span, in negative time: no delay, and a warning.
TEST(channel_response, of_a_time_advance_has_no_delay_and_warns) {
  channel_response advanced =
      impulse_response(pure_delay(1.0, -20, kVictimStepHz), kDelayDt, kDelayNyquistHz);
  EXPECT_FALSE(advanced.delay_s.has_value());
  EXPECT_GT(advanced.wrapped_share, 0.99);
  EXPECT_TRUE(wraps_from_negative_time(advanced));
  EXPECT_EQ(causality_warning(advanced).find("1 of the impulse energy of 'ch.s2p' lies in the second half of "
                                             "its FFT span (4e-09 s), where negative time wraps round"),
            0u)
      << causality_warning(advanced);

  channel_response delayed = impulse_response(pure_delay(1.0, 90, kVictimStepHz), kDelayDt, kDelayNyquistHz);
  EXPECT_LT(delayed.wrapped_share, 1e-6);
  EXPECT_EQ(causality_warning(delayed), "");
  EXPECT_EQ(response_warnings(delayed), std::vector<std::string>{});
}

TEST(shipped_channel, is_the_4_in_backplane_with_about_12_db_at_nyquist) {
  channel_transfer channel =
      differential_transfer(read_touchstone(TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_THRU.s4p"), std::nullopt);
  EXPECT_EQ(channel.description, "ports 1,3 -> 2,4 (1->2 and 3->4 thru, detected)");
  EXPECT_EQ(channel.hz.size(), 6001u);
  EXPECT_NEAR(insertion_loss_db(channel, kNyquistHz), 12.0, 1.0);
  EXPECT_NEAR(dc_gain(channel), 0.97, 0.01);
  channel_response response = impulse_response(channel, kDt, kNyquistHz);
  EXPECT_TRUE(response.decayed) << decay_warning(response);
  EXPECT_GT(response.delay_s.value(), 0.2e-9);
  EXPECT_LT(response.delay_s.value(), 5e-9);
}

}  // namespace
}  // namespace tapline::host
