#include "tools/host/signals/pulse_superposition.h"

#include <algorithm>
#include <cstring>

namespace tapline::host {

namespace {

constexpr int kGroupBits = pulse_superposition::kGroupBits;
constexpr int kRowsPerGroup = 1 << kGroupBits;
static_assert(kGroupBits <= 8, "a group is read from two bytes");

// Bit t of the stream, packed eight to a byte; two spare bytes at the end so
// that any group of up to eight bits is one unaligned 16-bit read.
std::vector<std::uint8_t> packed_bits(const std::uint8_t* bits, std::int64_t count) {
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(count / 8 + 3), 0);
  for (std::int64_t t = 0; t < count; ++t)
    packed[static_cast<std::size_t>(t >> 3)] |= static_cast<std::uint8_t>((bits[t] & 1u) << (t & 7));
  return packed;
}

unsigned group_bits_at(const std::vector<std::uint8_t>& packed, std::int64_t position) {
  std::uint16_t pair;
  std::memcpy(&pair, packed.data() + (position >> 3), sizeof pair);
  return (pair >> (position & 7)) & (kRowsPerGroup - 1u);
}

}  // namespace

pulse_superposition::pulse_superposition(const std::vector<double>& pulse, int samples_per_ui, double level)
    : pulse_(pulse), a_(samples_per_ui), level_(level) {
  std::int64_t reach_ui = (static_cast<std::int64_t>(pulse.size()) + a_ - 1) / a_;
  groups_ = std::max<std::int64_t>(1, (reach_ui + kGroupBits - 1) / kGroupBits);
  pulse_.resize(static_cast<std::size_t>(groups_ * kGroupBits * a_), 0.0);
  // Row (g, byte): bit q of byte is the bit of UI u - (8g + 7 - q), so the
  // byte is kGroupBits consecutive stream bits in their natural order.
  table_.assign(static_cast<std::size_t>(groups_ * kRowsPerGroup * a_), 0.0);
  for (std::int64_t g = 0; g < groups_; ++g)
    for (int byte = 0; byte < kRowsPerGroup; ++byte) {
      double* row = table_.data() + (g * kRowsPerGroup + byte) * a_;
      for (int q = 0; q < kGroupBits; ++q) {
        double sign = (byte >> q) & 1 ? level_ : -level_;
        const double* cursor = pulse_.data() + (g * kGroupBits + kGroupBits - 1 - q) * a_;
        for (int j = 0; j < a_; ++j) row[j] += sign * cursor[j];
      }
    }
}

void pulse_superposition::render_stream_start(const std::uint8_t* bits, std::int64_t ui, double* out) const {
  // bits[ui] is this UI's bit here: the caller's buffer starts at the stream.
  for (int j = 0; j < a_; ++j) {
    double sum = 0.0;
    for (std::int64_t i = 0; i <= ui && i < groups_ * kGroupBits; ++i)
      sum += (bits[ui - i] ? level_ : -level_) * pulse_[static_cast<std::size_t>(i * a_ + j)];
    out[j] = sum;
  }
}

// The row additions are most of a link's time; AVX2 adds four samples at
// once where the CPU has it (the same additions, so the same sums).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void pulse_superposition::render(const std::uint8_t* bits, std::int64_t first_ui, std::int64_t count,
                                 double* out) const {
  std::int64_t history = history_bits();
  std::int64_t buffer_start = first_ui - history;  // the stream UI of bits[0]
  std::vector<std::uint8_t> packed = packed_bits(bits, history + count);
  for (std::int64_t n = 0; n < count; ++n) {
    std::int64_t ui = first_ui + n;
    double* samples = out + n * a_;
    if (ui < history) {
      render_stream_start(bits - buffer_start, ui, samples);
      continue;
    }
    std::fill(samples, samples + a_, 0.0);
    for (std::int64_t g = 0; g < groups_; ++g) {
      unsigned byte = group_bits_at(packed, ui - buffer_start - g * kGroupBits - (kGroupBits - 1));
      const double* row = table_.data() + (g * kRowsPerGroup + byte) * a_;
      for (int j = 0; j < a_; ++j) samples[j] += row[j];
    }
  }
}

}  // namespace tapline::host
