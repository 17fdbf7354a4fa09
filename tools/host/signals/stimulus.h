#pragma once

#include <cstdint>
#include <vector>

#include "tools/host/base/modulation.h"

namespace tapline::host {

// The PRBS orders a test pattern can have: PRBS-7 (x^7 + x^6 + 1),
// PRBS-15 (x^15 + x^14 + 1) and PRBS-31 (x^31 + x^28 + 1).
bool is_prbs_order(int order);

// The PRBS of that order, from an all-ones register or from a given nonzero
// one (the same sequence, shifted), a piece at a time.
class prbs_generator {
 public:
  explicit prbs_generator(int order);
  prbs_generator(int order, std::uint32_t start_state);
  void fill(std::uint8_t* bits, std::size_t count);
  // count symbols of bits_per_symbol consecutive bits each, the first bit
  // the most significant: a symbol's value indexes symbol_levels.
  void fill_symbols(std::uint8_t* symbols, std::size_t count, int bits_per_symbol);

 private:
  std::uint8_t next_bit() {
    std::uint32_t next = ((state_ >> (order_ - 1)) ^ (state_ >> (feedback_tap_ - 1))) & 1u;
    state_ = ((state_ << 1) | next) & mask_;
    return static_cast<std::uint8_t>(next);
  }

  int order_;
  int feedback_tap_;  // the lower exponent of x^order + x^feedback_tap + 1
  std::uint32_t mask_;
  std::uint32_t state_;
};

// bit_count bits of the PRBS of that order, from an all-ones register.
std::vector<std::uint8_t> prbs_bits(int order, std::int64_t bit_count);

// The register aggressor k (1, 2, ...) starts from, so that each aggressor
// sends its own pattern of the victim's order: 1 + (h >> (32 - order)) mod
// (2^order - 2), h = k * 0x9E3779B9 in 32 bits. It is never zero (a dead
// register) nor all ones (the victim's start), and puts the aggressor's
// copy of the sequence far along it from the victim's.
std::uint32_t aggressor_start_state(int order, int aggressor);

// The transmitted NRZ waveform: each bit held for samples_per_ui samples at
// +kNrzLevel (1) or -kNrzLevel (0) volts.
inline constexpr double kNrzLevel = 0.5;
std::vector<double> nrz_waveform(const std::vector<std::uint8_t>& bits, int samples_per_ui);

// A PAM4 symbol's level from its two bits, the first the more significant,
// Gray-coded: 00 -> -A, 01 -> -A/3, 11 -> +A/3, 10 -> +A, A = kNrzLevel.
double pam4_level(std::uint8_t first, std::uint8_t second);

// The sent level of each symbol value (fill_symbols' values): NRZ {-A, +A},
// PAM4 the four Gray-coded levels in the order 00, 01, 10, 11.
std::vector<double> symbol_levels(modulation symbols_as);

// The built-in channel's impulse response, sampled every bit_time /
// samples_per_ui seconds, in 1/s as a simulator hands it to AMI_Init. Its
// pulse response has a pre-cursor of 0.1 and post-cursors 0.73, 0.29, 0.07,
// 0.07, 0.05, 0.03, 0.02, 0.01 of the main cursor, each cursor a smooth
// lobe 1.5 UI wide, and a DC gain of one (the main cursor is 0.42 of the
// transmitted level): a lossy backplane whose eye is closed at the receiver.
std::vector<double> builtin_channel(double bit_time, int samples_per_ui);

// The response to one UI at 1 V through a sampled impulse response (1/s):
// p[m] = dt * sum over k of impulse[m - k] for the UI's samples k = 0 .. a - 1.
std::vector<double> pulse_of_impulse(const std::vector<double>& impulse, int samples_per_ui,
                                     double sample_interval);

}  // namespace tapline::host
