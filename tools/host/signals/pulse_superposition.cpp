#include "tools/host/signals/pulse_superposition.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tapline::host {

namespace {

constexpr int kGroupBits = pulse_superposition::kGroupBits;
constexpr int kRowsPerGroup = 1 << kGroupBits;
static_assert(kGroupBits <= 8, "a group is read from two bytes");

unsigned group_bits_at(const std::vector<std::uint8_t>& packed, std::int64_t position) {
  std::uint16_t pair;
  std::memcpy(&pair, packed.data() + (position >> 3), sizeof pair);
  return (pair >> (position & 7)) & (kRowsPerGroup - 1u);
}

}  // namespace

pulse_superposition::pulse_superposition(const std::vector<double>& pulse, int samples_per_ui, double level)
    : pulse_superposition(pulse, samples_per_ui, std::vector<double>{-level, level}) {}

pulse_superposition::pulse_superposition(const std::vector<double>& pulse, int samples_per_ui,
                                         std::vector<double> levels)
    : pulse_(pulse),
      a_(samples_per_ui),
      levels_(std::move(levels)),
      symbol_bits_(std::countr_zero(levels_.size())),
      group_symbols_(kGroupBits / symbol_bits_) {
  std::int64_t reach_ui = (static_cast<std::int64_t>(pulse.size()) + a_ - 1) / a_;
  groups_ = std::max<std::int64_t>(1, (reach_ui + group_symbols_ - 1) / group_symbols_);
  pulse_.resize(static_cast<std::size_t>(groups_ * group_symbols_ * a_), 0.0);
  // Row (g, r): symbol q of r (its bits q * b .. q * b + b - 1) is the
  // symbol of UI u - (g * S + S - 1 - q), S symbols to a group, so the row
  // index is S consecutive stream symbols in their natural order.
  unsigned symbol_mask = (1u << symbol_bits_) - 1;
  table_.assign(static_cast<std::size_t>(groups_ * kRowsPerGroup * a_), 0.0);
  for (std::int64_t g = 0; g < groups_; ++g)
    for (int r = 0; r < kRowsPerGroup; ++r) {
      double* row = table_.data() + (g * kRowsPerGroup + r) * a_;
      for (int q = 0; q < group_symbols_; ++q) {
        double level = levels_[(static_cast<unsigned>(r) >> (q * symbol_bits_)) & symbol_mask];
        const double* cursor = pulse_.data() + (g * group_symbols_ + group_symbols_ - 1 - q) * a_;
        for (int j = 0; j < a_; ++j) row[j] += level * cursor[j];
      }
    }
}

// Symbol t of the stream in bits t * b .. t * b + b - 1, packed eight bits
// to a byte; two spare bytes at the end so that any group is one unaligned
// 16-bit read.
std::vector<std::uint8_t> pulse_superposition::packed_symbols(const std::uint8_t* symbols,
                                                              std::int64_t count) const {
  std::vector<std::uint8_t> packed(static_cast<std::size_t>(count * symbol_bits_ / 8 + 3), 0);
  unsigned symbol_mask = (1u << symbol_bits_) - 1;
  for (std::int64_t t = 0; t < count; ++t) {
    std::int64_t bit = t * symbol_bits_;
    packed[static_cast<std::size_t>(bit >> 3)] |=
        static_cast<std::uint8_t>((symbols[t] & symbol_mask) << (bit & 7));
  }
  return packed;
}

void pulse_superposition::render_stream_start(const std::uint8_t* symbols, std::int64_t ui,
                                              double* out) const {
  // symbols[ui] is this UI's symbol here: the caller's buffer starts at the stream.
  for (int j = 0; j < a_; ++j) {
    double sum = 0.0;
    for (std::int64_t i = 0; i <= ui && i < groups_ * group_symbols_; ++i)
      sum += levels_[symbols[ui - i]] * pulse_[static_cast<std::size_t>(i * a_ + j)];
    out[j] = sum;
  }
}

// The row additions are most of a link's time; AVX2 adds four samples at
// once where the CPU has it (the same additions, so the same sums).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void pulse_superposition::render(const std::uint8_t* symbols, std::int64_t first_ui, std::int64_t count,
                                 double* out) const {
  std::int64_t history = history_symbols();
  std::int64_t buffer_start = first_ui - history;  // the stream UI of symbols[0]
  std::vector<std::uint8_t> packed = packed_symbols(symbols, history + count);
  for (std::int64_t n = 0; n < count; ++n) {
    std::int64_t ui = first_ui + n;
    double* samples = out + n * a_;
    if (ui < history) {
      render_stream_start(symbols - buffer_start, ui, samples);
      continue;
    }
    std::fill(samples, samples + a_, 0.0);
    for (std::int64_t g = 0; g < groups_; ++g) {
      std::int64_t first_symbol = ui - buffer_start - g * group_symbols_ - (group_symbols_ - 1);
      unsigned row_index = group_bits_at(packed, first_symbol * symbol_bits_);
      const double* row = table_.data() + (g * kRowsPerGroup + row_index) * a_;
      for (int j = 0; j < a_; ++j) samples[j] += row[j];
    }
  }
}

}  // namespace tapline::host
