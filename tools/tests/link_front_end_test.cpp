// The reference blocks folded into a link's lanes: the symbols through the
// Tx FFE and the waveform through the analog blocks, against the plain
// arithmetic term by term.
#include "tools/host/driving/link_front_end.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/host/driving/link_conditions.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/received_signal.h"
#include "tools/host/signals/stimulus.h"
#include "tools/tests/plain_convolution.h"

namespace tapline::host {
namespace {

constexpr double kBitTime = 1e-10;
constexpr int kSamplesPerUi = 8;
constexpr double kDt = kBitTime / kSamplesPerUi;
constexpr std::int64_t kSymbols = 600;

run_settings every_block() {
  run_settings options;
  options.link.bit_time = kBitTime;
  options.link.samples_per_ui = kSamplesPerUi;
  options.link.tx_ffe_taps = {0.04, -0.12, 0.7, -0.14};
  options.link.tx_rise_time = 12e-12;
  options.link.ctle = parse_ctle("gdc=-6,gdc2=-2");
  options.link.rx_filter = 0.75;
  return options;
}

// The PRBS-7 symbols as levels, through the Tx FFE term by term, then each
// held for a UI.
std::vector<double> sent_through_tx_ffe(const tx_ffe& ffe, modulation symbols_as) {
  std::vector<std::uint8_t> symbols(kSymbols);
  prbs_generator(7).fill_symbols(symbols.data(), symbols.size(), symbols_as == modulation::pam4 ? 2 : 1);
  std::vector<double> levels = symbol_levels(symbols_as);
  std::vector<double> wave;
  for (std::int64_t n = 0; n < kSymbols; ++n) {
    double level = 0.0;
    for (std::size_t i = 0; i < ffe.taps.size(); ++i)
      if (n >= static_cast<std::int64_t>(i))
        level += ffe.taps[i] * levels[symbols[static_cast<std::size_t>(n) - i]];
    wave.insert(wave.end(), kSamplesPerUi, level);
  }
  return wave;
}

// A band-limited channel, as a Touchstone file's tapered spectrum gives:
// a smooth lobe and a smaller echo, both at 0 at the ends.
std::vector<double> smooth_channel() {
  std::vector<double> impulse(30 * kSamplesPerUi);
  for (std::size_t k = 0; k < impulse.size(); ++k) {
    double t = static_cast<double>(k) / kSamplesPerUi;
    impulse[k] =
        4e9 * (std::exp(-(t - 6.0) * (t - 6.0) / 2.0) + 0.2 * std::exp(-(t - 15.0) * (t - 15.0) / 4.0));
  }
  return impulse;
}

double main_cursor(const std::vector<double>& impulse) {
  pulse_response pulse = pulse_from_impulse(impulse, kDt, kSamplesPerUi);
  return std::abs(pulse.samples[pulse.peak]);
}

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t n = 0; n < std::min(a.size(), b.size()); ++n)
    worst = std::max(worst, std::abs(a[n] - b[n]));
  return worst;
}

TEST(link_front_end, symbols_through_the_tx_ffe_and_the_analog_blocks_are_the_folded_impulse) {
  run_settings options = every_block();
  link_blocks blocks = blocks_of(options.link);
  std::vector<double> channel = smooth_channel();
  link_blocks analog = blocks;
  analog.tx.reset();
  std::vector<double> analog_only = through_analog_blocks(channel, kDt, analog, kBitTime);
  std::vector<double> folded =
      through_analog_blocks(through_tx_ffe(channel, *blocks.tx, kSamplesPerUi), kDt, analog, kBitTime);
  std::vector<double> symbols = sent_through_tx_ffe(*blocks.tx, modulation::pam4);
  std::vector<double> expected = convolved_directly(symbols, analog_only, kDt);

  pattern_setup pattern{7, kSymbols, modulation::pam4, {}};
  for (convolution_method method : {convolution_method::superposition, convolution_method::fft}) {
    channel_setup setup{folded, kDt, kSamplesPerUi, method};
    std::vector<double> got = rendered(*pattern_through_channel(pattern, setup), 4096);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_LT(largest_difference(got, expected), 1e-9 * main_cursor(folded)) << convolution_name(method);
  }
}

TEST(link_front_end, lanes_carry_the_blocks_and_the_waveform_is_their_convolution) {
  run_settings options = every_block();
  double dt = kDt;
  run_settings none = options;
  none.link.tx_ffe_taps.clear();
  none.link.tx_rise_time.reset();
  none.link.ctle.reset();
  none.link.rx_filter.reset();
  link_lanes plain = load_lanes(none, dt);
  link_lanes lanes = load_lanes(options, dt);
  EXPECT_NE(lanes.victim.impulse, plain.victim.impulse);
  const std::vector<double>& folded = lanes.victim.impulse;
  pattern_setup pattern{7, kSymbols, modulation::nrz, {}};
  channel_setup setup{folded, dt, kSamplesPerUi, convolution_method::fft};
  std::vector<double> got = rendered(*pattern_through_channel(pattern, setup), 4096);
  std::vector<double> sent = sent_through_tx_ffe(tx_ffe{{1.0}, 0}, modulation::nrz);
  EXPECT_LT(largest_difference(got, convolved_directly(sent, folded, dt)), 1e-9 * main_cursor(folded));
}

TEST(link_front_end, noise_reaches_the_model_through_the_receiver_blocks_only) {
  run_settings options = every_block();
  std::vector<double> response = receiver_noise_response(options, kDt);
  ASSERT_GT(response.size(), 1u);
  // The CTLE and filter at DC: their gains 10^(-8/20) in the sum of the response.
  double sum = 0.0;
  for (double sample : response) sum += sample;
  EXPECT_NEAR(sum, std::pow(10.0, -8.0 / 20.0), 1e-6);
  options.link.ctle.reset();
  options.link.rx_filter.reset();
  EXPECT_TRUE(receiver_noise_response(options, kDt).empty());
  EXPECT_EQ(noise_at_model_input(2e-3, {}), 2e-3);
}

TEST(link_front_end, aggressors_send_their_own_tx_ffe_or_the_victims) {
  std::vector<double> channel = smooth_channel();
  for (bool own : {false, true}) {
    link_settings settings;
    settings.tx_ffe_taps = {-0.2, 0.8};
    if (own) settings.aggressor_tx_ffe_taps = {0.9, -0.1};
    link_blocks blocks = blocks_of(settings);
    link_channel victim{"v", channel, {}, {}, std::nullopt};
    std::vector<aggressor_channel> aggressors{{"a", channel, {}, {}, {}}};
    fold_link_blocks(victim, aggressors, blocks, kBitTime, kSamplesPerUi, kDt);
    // Both kept down to 1e-4 of the victim's peak: the same leading samples.
    std::vector<double> victims = through_tx_ffe(channel, *blocks.tx, kSamplesPerUi);
    victims.resize(victim.impulse.size());
    EXPECT_EQ(victim.impulse, victims);
    std::vector<double> expected =
        through_tx_ffe(channel, own ? tx_ffe{{0.9, -0.1}, 0} : *blocks.tx, kSamplesPerUi);
    expected.resize(aggressors[0].impulse.size());
    EXPECT_EQ(aggressors[0].impulse, expected) << own;
  }
}

}  // namespace
}  // namespace tapline::host
