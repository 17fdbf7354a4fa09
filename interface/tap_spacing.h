#pragma once

#include <cstdint>

namespace tapline {

// The largest tap spacing whose 5 UI output history still fits a signed
// 32-bit slot count.
inline constexpr std::int32_t kMaxSamplesPerBit = (INT32_MAX - 1) / 5;

// samples_per_bit = bit_time / sample_interval, divided in double precision
// and truncated toward zero (a bit time shorter than the sample interval
// gives 0). False when the ratio is not a number, infinite, negative or
// above kMaxSamplesPerBit; a zero sample_interval is one of these.
bool derive_samples_per_bit(double sample_interval, double bit_time, std::int32_t& samples_per_bit);

}  // namespace tapline
