// PAM4 symbols and crosstalk in the streamed received signal, against the
// sent waveforms written out plainly and convolved term by term.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tools/host/base/worker_threads.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/received_signal.h"
#include "tools/host/signals/stimulus.h"
#include "tools/tests/expect_error.h"
#include "tools/tests/plain_convolution.h"

namespace tapline::host {
namespace {

constexpr double kA = kNrzLevel;
constexpr double kDt = 1e-12;

TEST(pam4_symbols, bit_pairs_map_to_the_gray_coded_levels) {
  // 00 01 11 10: from the bottom level to the top one.
  const std::vector<std::uint8_t> bits{0, 0, 0, 1, 1, 1, 1, 0};
  const std::vector<double> expected{-kA, -kA / 3, kA / 3, kA};
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(pam4_level(bits[2 * i], bits[2 * i + 1]), expected[i]) << i;
}

// A PAM4 symbol is two NRZ bit planes at 2A/3 and A/3: the first bit's sign
// on the larger one, and on the smaller one +1 exactly when the two bits
// differ (01 is -2A/3 + A/3, 11 is +2A/3 - A/3).
TEST(pam4_symbols, a_level_is_two_nrz_planes_at_two_thirds_and_one_third) {
  for (std::uint8_t first = 0; first < 2; ++first)
    for (std::uint8_t second = 0; second < 2; ++second) {
      double s1 = first ? 1.0 : -1.0;
      double s2 = first != second ? 1.0 : -1.0;
      EXPECT_NEAR(pam4_level(first, second), 2.0 * kA / 3.0 * s1 + kA / 3.0 * s2, 1e-16)
          << int{first} << int{second};
    }
}

TEST(pam4_symbols, pattern_symbols_are_the_prbs_bits_in_pairs_first_most_significant) {
  std::vector<std::uint8_t> bits = prbs_bits(15, 2000);
  std::vector<std::uint8_t> symbols(1000);
  prbs_generator(15).fill_symbols(symbols.data(), symbols.size(), 2);
  std::vector<double> levels = symbol_levels(modulation::pam4);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    ASSERT_EQ(levels[symbols[i]], pam4_level(bits[2 * i], bits[2 * i + 1])) << i;
  EXPECT_EQ(symbol_levels(modulation::nrz), (std::vector<double>{-kA, kA}));
}

// Each aggressor's register is a state the victim's PRBS passes through, so
// its pattern is the same sequence from a point of its own.
TEST(prbs_start, aggressors_send_the_sequence_shifted_each_by_its_own_amount) {
  for (int order : {7, 15}) {
    std::size_t period = (std::size_t{1} << order) - 1;
    std::vector<std::uint8_t> victim = prbs_bits(order, static_cast<std::int64_t>(2 * period));
    std::vector<std::size_t> shifts;
    for (int k = 1; k <= 3; ++k) {
      std::vector<std::uint8_t> own(period);
      prbs_generator(order, aggressor_start_state(order, k)).fill(own.data(), own.size());
      std::size_t shift = 0;
      while (shift < period && !std::equal(own.begin(), own.end(), victim.begin() + shift)) ++shift;
      ASSERT_LT(shift, period) << "PRBS-" << order << ", aggressor " << k;
      EXPECT_NE(shift, 0u);
      EXPECT_EQ(std::count(shifts.begin(), shifts.end(), shift), 0);
      shifts.push_back(shift);
    }
  }
  std::uint32_t all_ones = (std::uint32_t{1} << 31) - 1;
  for (int k = 1; k <= 4; ++k) {
    std::uint32_t state = aggressor_start_state(31, k);
    EXPECT_TRUE(state != 0 && state != all_ones) << k;
  }
}

// A coupled lane: the derivative of a smooth lobe, as near- and far-end
// crosstalk look, a tenth of the victim's size.
std::vector<double> coupled_impulse(std::size_t length, int samples_per_ui) {
  std::vector<double> impulse(length);
  for (std::size_t k = 0; k < length; ++k) {
    double t = static_cast<double>(k) / samples_per_ui - 2.0;
    impulse[k] =
        -1e8 * t * std::exp(-0.5 * t * t) + 2e7 * std::exp(-0.1 * static_cast<double>(k) / samples_per_ui);
  }
  return impulse;
}

// A lane's sent waveform written out: NRZ one bit a UI at +-A, PAM4 a bit
// pair a UI by pam4_level; silent for its first delay samples.
std::vector<double> plain_sent(const std::vector<std::uint8_t>& bits, modulation symbols_as,
                               int samples_per_ui, int delay, std::size_t samples) {
  std::vector<double> sent(static_cast<std::size_t>(delay), 0.0);
  for (std::size_t i = 0; sent.size() < samples; ++i) {
    double level =
        symbols_as == modulation::pam4 ? pam4_level(bits[2 * i], bits[2 * i + 1]) : (bits[i] ? kA : -kA);
    sent.insert(sent.end(), static_cast<std::size_t>(samples_per_ui), level);
  }
  sent.resize(samples);
  return sent;
}

struct aggressor_case {
  std::size_t impulse_samples;
  int delay_samples;
  convolution_method method;
};

struct crosstalk_case {
  modulation symbols_as;
  int samples_per_ui;
  std::size_t victim_samples;
  convolution_method victim_method;
  std::vector<aggressor_case> aggressors;
  std::size_t chunk_samples;
};

struct crosstalk_link {
  pattern_setup pattern;
  channel_setup channel;
};

constexpr int kOrder = 15;

crosstalk_link link_of(const crosstalk_case& c, std::int64_t symbols) {
  crosstalk_link link;
  link.pattern = {kOrder, symbols, c.symbols_as, {}};
  link.channel = {hand_made_impulse(c.victim_samples, c.samples_per_ui), kDt, c.samples_per_ui,
                  c.victim_method};
  for (const aggressor_case& a : c.aggressors)
    link.pattern.aggressors.push_back(
        {coupled_impulse(a.impulse_samples, c.samples_per_ui), a.delay_samples, a.method});
  return link;
}

// Every lane's plain sent waveform convolved with its impulse, summed.
std::vector<double> plain_received(const crosstalk_link& link) {
  const pattern_setup& pattern = link.pattern;
  int a = link.channel.samples_per_ui;
  auto samples = static_cast<std::size_t>(pattern.symbols * a);
  std::int64_t bit_count = pattern.symbols * bits_per_symbol(pattern.symbols_as);
  std::vector<double> total = convolved_directly(
      plain_sent(prbs_bits(kOrder, bit_count), pattern.symbols_as, a, 0, samples), link.channel.impulse, kDt);
  for (std::size_t k = 0; k < pattern.aggressors.size(); ++k) {
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(bit_count));
    prbs_generator(kOrder, aggressor_start_state(kOrder, static_cast<int>(k + 1)))
        .fill(bits.data(), bits.size());
    const aggressor_signal& aggressor = pattern.aggressors[k];
    std::vector<double> coupled = convolved_directly(
        plain_sent(bits, pattern.symbols_as, a, aggressor.delay_samples, samples), aggressor.impulse, kDt);
    for (std::size_t n = 0; n < samples; ++n) total[n] += coupled[n];
  }
  return total;
}

TEST(crosstalk_render, every_method_and_modulation_equals_the_plain_convolution) {
  using enum convolution_method;
  const std::vector<crosstalk_case> cases{
      {modulation::pam4, 8, 400, superposition, {}, 1 << 16},
      {modulation::pam4, 8, 400, superposition, {}, 24},  // chunks of three UIs
      {modulation::pam4, 8, 400, direct, {{300, 5, fft}}, 5000},
      {modulation::nrz, 8, 400, superposition, {{250, 3, superposition}, {90, 7, direct}}, 5000},
      {modulation::pam4, 16, 1100, fft, {{500, 11, superposition}, {3000, 0, fft}}, 4000},
      {modulation::pam4, 7, 300, superposition, {{200, 6, superposition}, {150, 1, direct}}, 35},
  };
  constexpr std::int64_t kSymbols = 1200;
  for (const crosstalk_case& c : cases) {
    crosstalk_link link = link_of(c, kSymbols);
    std::vector<double> expected = plain_received(link);
    std::vector<double> got = rendered(*pattern_through_channel(link.pattern, link.channel), c.chunk_samples);
    ASSERT_EQ(got.size(), expected.size());
    double main_cursor = 0.0;
    for (double p : pulse_from_impulse(link.channel.impulse, kDt, c.samples_per_ui).samples)
      main_cursor = std::max(main_cursor, std::abs(p));
    double worst = 0.0;
    for (std::size_t n = 0; n < got.size(); ++n) worst = std::max(worst, std::abs(got[n] - expected[n]));
    EXPECT_LT(worst, 1e-9 * main_cursor)
        << modulation_name(c.symbols_as) << ", victim by " << convolution_name(c.victim_method) << ", "
        << c.aggressors.size() << " aggressors";
  }
}

// The chunks of a pass prepared in stream order, then rendered on `threads`
// threads, chunk i by worker i mod threads.
std::vector<double> rendered_on_threads(received_signal& signal, std::size_t chunk_samples, int threads) {
  std::vector<signal_chunk> chunks;
  for (signal_chunk chunk; signal.prepare(chunk, chunk_samples);) chunks.push_back(chunk);
  run_on_threads(threads, [&](int worker) {
    for (auto i = static_cast<std::size_t>(worker); i < chunks.size(); i += static_cast<std::size_t>(threads))
      signal.render(chunks[i]);
  });
  std::vector<double> wave;
  for (const signal_chunk& chunk : chunks)
    wave.insert(wave.end(), chunk.received.begin(), chunk.received.end());
  return wave;
}

// Superposition and direct sums do not depend on where a chunk starts, so
// every sample is the same bit for bit; an FFT segment does (its rounding),
// so there the figures are the same for any thread count at a given chunk
// size, as the link pipeline uses them.
TEST(crosstalk_render, samples_are_the_same_for_any_thread_count_and_chunk_size) {
  using enum convolution_method;
  const crosstalk_case exact{
      modulation::pam4, 8, 400, superposition, {{250, 3, superposition}, {90, 7, direct}}, 0};
  crosstalk_link link = link_of(exact, 3000);
  std::vector<double> reference = rendered(*pattern_through_channel(link.pattern, link.channel), 1 << 16);
  for (std::size_t chunk_samples : {std::size_t{8}, std::size_t{24}, std::size_t{1000}, std::size_t{4096}})
    for (int threads : {1, 3, 4})
      EXPECT_EQ(
          rendered_on_threads(*pattern_through_channel(link.pattern, link.channel), chunk_samples, threads),
          reference)
          << chunk_samples << " samples a chunk, " << threads << " threads";

  const crosstalk_case with_fft{
      modulation::pam4, 16, 1100, fft, {{500, 11, superposition}, {3000, 0, fft}}, 0};
  link = link_of(with_fft, 3000);
  reference = rendered(*pattern_through_channel(link.pattern, link.channel), 4096);
  for (int threads : {2, 4})
    EXPECT_EQ(rendered_on_threads(*pattern_through_channel(link.pattern, link.channel), 4096, threads),
              reference)
        << threads << " threads";
}

TEST(crosstalk_render, a_delay_outside_one_ui_is_refused) {
  channel_setup channel{hand_made_impulse(100, 8), kDt, 8, convolution_method::direct};
  for (int delay : {-1, 8}) {
    pattern_setup pattern{
        7, 100, modulation::pam4, {{coupled_impulse(50, 8), delay, convolution_method::direct}}};
    expect_error(
        [&] { pattern_through_channel(pattern, channel); }, exit_code::bad_input,
        "an aggressor's delay of " + std::to_string(delay) + " samples is outside a UI of 8 samples");
  }
}

// A PAM4 table group holds three symbols instead of six bits, so a long
// pulse that NRZ still renders by superposition goes to the FFT.
TEST(crosstalk_render, pam4_costs_twice_the_table_rows_of_nrz) {
  EXPECT_EQ(cheapest_convolution(30000, 32, true, modulation::nrz), convolution_method::superposition);
  EXPECT_EQ(cheapest_convolution(30000, 32, true, modulation::pam4), convolution_method::fft);
  EXPECT_EQ(cheapest_convolution(1600, 32, true, modulation::pam4), convolution_method::superposition);
}

}  // namespace
}  // namespace tapline::host
