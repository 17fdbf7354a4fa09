#pragma once

#include <cstdint>
#include <vector>

namespace tapline::host {

// The PRBS orders a test pattern can have: PRBS-7 (x^7 + x^6 + 1),
// PRBS-15 (x^15 + x^14 + 1) and PRBS-31 (x^31 + x^28 + 1).
bool is_prbs_order(int order);

// The PRBS of that order, from an all-ones register, a piece at a time.
class prbs_generator {
 public:
  explicit prbs_generator(int order);
  void fill(std::uint8_t* bits, std::size_t count);

 private:
  int order_;
  int feedback_tap_;  // the lower exponent of x^order + x^feedback_tap + 1
  std::uint32_t mask_;
  std::uint32_t state_;
};

// bit_count bits of the PRBS of that order, from an all-ones register.
std::vector<std::uint8_t> prbs_bits(int order, std::int64_t bit_count);

// The transmitted NRZ waveform: each bit held for samples_per_ui samples at
// +kNrzLevel (1) or -kNrzLevel (0) volts.
inline constexpr double kNrzLevel = 0.5;
std::vector<double> nrz_waveform(const std::vector<std::uint8_t>& bits, int samples_per_ui);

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
