#include "tools/host/signals/stimulus.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tapline::host {

namespace {

struct prbs_polynomial {
  int order;
  int feedback_tap;  // the lower exponent of x^order + x^feedback_tap + 1
};

constexpr std::array kPrbsPolynomials{prbs_polynomial{7, 6}, prbs_polynomial{15, 14},
                                      prbs_polynomial{31, 28}};

// The channel's cursors, one UI apart, relative to the main cursor. The
// channel passes DC unchanged, as a passive line does, so the weights are
// scaled to add up to one.
constexpr std::array kChannelCursors{0.1, 1.0, 0.73, 0.29, 0.07, 0.07, 0.05, 0.03, 0.02, 0.01};
constexpr double kCursorSum = 2.37;
constexpr double kCursorLobeWidthUi = 1.5;

}  // namespace

bool is_prbs_order(int order) {
  return std::any_of(kPrbsPolynomials.begin(), kPrbsPolynomials.end(),
                     [&](const prbs_polynomial& polynomial) { return polynomial.order == order; });
}

prbs_generator::prbs_generator(int order) : prbs_generator(order, (std::uint32_t{1} << order) - 1) {}

prbs_generator::prbs_generator(int order, std::uint32_t start_state) : order_(order) {
  auto polynomial = *std::find_if(kPrbsPolynomials.begin(), kPrbsPolynomials.end(),
                                  [&](const prbs_polynomial& candidate) { return candidate.order == order; });
  feedback_tap_ = polynomial.feedback_tap;
  mask_ = (std::uint32_t{1} << order) - 1;
  state_ = start_state & mask_;
}

void prbs_generator::fill(std::uint8_t* bits, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bits[i] = next_bit();
}

void prbs_generator::fill_symbols(std::uint8_t* symbols, std::size_t count, int bits_per_symbol) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t value = 0;
    for (int b = 0; b < bits_per_symbol; ++b) value = static_cast<std::uint8_t>(value << 1 | next_bit());
    symbols[i] = value;
  }
}

std::vector<std::uint8_t> prbs_bits(int order, std::int64_t bit_count) {
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(bit_count));
  prbs_generator(order).fill(bits.data(), bits.size());
  return bits;
}

std::uint32_t aggressor_start_state(int order, int aggressor) {
  std::uint32_t h = static_cast<std::uint32_t>(aggressor) * 0x9E3779B9u;
  std::uint32_t states = (std::uint32_t{1} << order) - 2;
  return 1 + (h >> (32 - order)) % states;
}

std::vector<double> nrz_waveform(const std::vector<std::uint8_t>& bits, int samples_per_ui) {
  std::vector<double> wave;
  wave.reserve(bits.size() * static_cast<std::size_t>(samples_per_ui));
  for (std::uint8_t bit : bits)
    wave.insert(wave.end(), static_cast<std::size_t>(samples_per_ui), bit ? kNrzLevel : -kNrzLevel);
  return wave;
}

double pam4_level(std::uint8_t first, std::uint8_t second) {
  // Gray code: neighbouring levels differ in one bit, so that the usual
  // error, to a neighbouring level, costs one bit.
  constexpr std::array kLevels{-kNrzLevel, -kNrzLevel / 3.0, kNrzLevel / 3.0, kNrzLevel};
  int rank = first ? 3 - (second ? 1 : 0) : (second ? 1 : 0);  // 00 01 11 10, lowest first
  return kLevels[static_cast<std::size_t>(rank)];
}

std::vector<double> symbol_levels(modulation symbols_as) {
  if (symbols_as == modulation::nrz) return {-kNrzLevel, kNrzLevel};
  return {pam4_level(0, 0), pam4_level(0, 1), pam4_level(1, 0), pam4_level(1, 1)};
}

std::vector<double> builtin_channel(double bit_time, int samples_per_ui) {
  // Each cursor is a raised-cosine lobe of unit area, so that one UI of NRZ
  // through it contributes about the cursor's weight at its peak.
  auto lobe_samples = static_cast<std::size_t>(std::lround(kCursorLobeWidthUi * samples_per_ui));
  std::size_t length = (kChannelCursors.size() - 1) * static_cast<std::size_t>(samples_per_ui) + lobe_samples;
  static_assert(kChannelCursors.size() == 10);  // kCursorSum is their sum
  std::vector<double> impulse(length, 0.0);
  double lobe_seconds = kCursorLobeWidthUi * bit_time;
  for (std::size_t cursor = 0; cursor < kChannelCursors.size(); ++cursor) {
    std::size_t start = cursor * static_cast<std::size_t>(samples_per_ui);
    for (std::size_t i = 0; i < lobe_samples; ++i) {
      double phase =
          2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(lobe_samples);
      impulse[start + i] += kChannelCursors[cursor] / kCursorSum * (1.0 - std::cos(phase)) / lobe_seconds;
    }
  }
  return impulse;
}

}  // namespace tapline::host
