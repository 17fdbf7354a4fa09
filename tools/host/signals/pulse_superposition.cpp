#include "tools/host/signals/pulse_superposition.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tools/host/base/cpu_kernels.h"

namespace tapline::host {

namespace {

constexpr int kGroupBits = pulse_superposition::kGroupBits;
constexpr int kRowsPerGroup = 1 << kGroupBits;
static_assert(kGroupBits <= 8, "a group is read from two bytes");
// A group holds whole symbols of one or two bits: its bits step by kGroupBits.
static_assert(kGroupBits % 2 == 0);

unsigned group_bits_at(const std::uint8_t* packed, std::int64_t position) {
  std::uint16_t pair;
  std::memcpy(&pair, packed + (position >> 3), sizeof pair);
  return (pair >> (position & 7)) & (kRowsPerGroup - 1u);
}

}  // namespace

// UI n of a kernel's run (counted from the start of the render call) adds,
// for each group g, the row of table group g picked by the packed bits at
// first_group_bit + n * symbol_bits - g * kGroupBits.
struct superposition_rows {
  const double* table;  // [group][row][phase]
  int a;
  std::int64_t groups;
  const std::uint8_t* packed;
  std::int64_t first_group_bit;
  int symbol_bits;

  const double* row(std::int64_t group, std::int64_t group_bit) const {
    return table + (group * kRowsPerGroup + group_bits_at(packed, group_bit)) * a;
  }
};

namespace {

// The reference: each row added onto the samples in memory.
void add_rows_in_memory(const superposition_rows& rows, std::int64_t first, std::int64_t count, double* out) {
  for (std::int64_t n = 0; n < count; ++n) {
    double* samples = out + n * rows.a;
    std::int64_t bit = rows.first_group_bit + (first + n) * rows.symbol_bits;
    std::fill(samples, samples + rows.a, 0.0);
    for (std::int64_t g = 0; g < rows.groups; ++g, bit -= kGroupBits) {
      const double* row = rows.row(g, bit);
      for (int j = 0; j < rows.a; ++j) samples[j] += row[j];
    }
  }
}

// Vectors * Lanes::width phases of a UI summed over every group in
// registers and stored once: the loop is bound by the loads and additions
// rather than by a store per group.
template <class Lanes, int Vectors>
[[gnu::always_inline]] inline void add_phases_in_registers(const superposition_rows& rows, std::int64_t bit,
                                                           int phase, double* samples) {
  using vector = typename Lanes::vector;
  constexpr int kWidth = Lanes::width;
  vector sums[Vectors] = {};
  for (std::int64_t g = 0; g < rows.groups; ++g, bit -= kGroupBits) {
    const double* row = rows.row(g, bit) + phase;
#pragma GCC unroll 8
    for (int k = 0; k < Vectors; ++k) {
      vector term;
      std::memcpy(&term, row + k * kWidth, sizeof term);
      sums[k] += term;
    }
  }
#pragma GCC unroll 8
  for (int k = 0; k < Vectors; ++k) std::memcpy(samples + phase + k * kWidth, &sums[k], sizeof sums[k]);
}

struct scalar_lanes {
  using vector = double;
  static constexpr int width = 1;
};

// A UI's phases eight vectors at a time, then narrower for what is left.
template <class Lanes>
[[gnu::always_inline]] inline void add_rows_in_registers(const superposition_rows& rows, std::int64_t first,
                                                         std::int64_t count, double* out) {
  constexpr int kWidth = Lanes::width;
  for (std::int64_t n = 0; n < count; ++n) {
    double* samples = out + n * rows.a;
    std::int64_t bit = rows.first_group_bit + (first + n) * rows.symbol_bits;
    int phase = 0;
    for (; phase + 8 * kWidth <= rows.a; phase += 8 * kWidth)
      add_phases_in_registers<Lanes, 8>(rows, bit, phase, samples);
    if (phase + 4 * kWidth <= rows.a) {
      add_phases_in_registers<Lanes, 4>(rows, bit, phase, samples);
      phase += 4 * kWidth;
    }
    for (; phase + kWidth <= rows.a; phase += kWidth)
      add_phases_in_registers<Lanes, 1>(rows, bit, phase, samples);
    for (; phase < rows.a; ++phase) add_phases_in_registers<scalar_lanes, 1>(rows, bit, phase, samples);
  }
}

#if defined(__x86_64__)
struct sse2_lanes {
  using vector = double __attribute__((vector_size(16)));
  static constexpr int width = 2;
};
void add_rows_sse2(const superposition_rows& rows, std::int64_t first, std::int64_t count, double* out) {
  add_rows_in_registers<sse2_lanes>(rows, first, count, out);
}

// Only this entry point carries the AVX2 target, so nothing else may use an
// instruction an older CPU lacks; no FMA (there are no products anyway).
struct avx2_lanes {
  using vector = double __attribute__((vector_size(32)));
  static constexpr int width = 4;
};
__attribute__((target("avx2"))) void add_rows_avx2(const superposition_rows& rows, std::int64_t first,
                                                   std::int64_t count, double* out) {
  add_rows_in_registers<avx2_lanes>(rows, first, count, out);
}
#endif

constexpr superposition_kernel kKernels[] = {
    {"in memory", add_rows_in_memory, runs_everywhere},
#if defined(__x86_64__)
    {"sse2", add_rows_sse2, runs_everywhere},
    {"avx2", add_rows_avx2, cpu_runs_avx2},
#endif
};

}  // namespace

std::span<const superposition_kernel> superposition_kernels() { return kKernels; }

pulse_superposition::pulse_superposition(const std::vector<double>& pulse, int samples_per_ui, double level)
    : pulse_superposition(pulse, samples_per_ui, std::vector<double>{-level, level}) {}

pulse_superposition::pulse_superposition(const std::vector<double>& pulse, int samples_per_ui,
                                         std::vector<double> levels)
    : pulse_(pulse),
      a_(samples_per_ui),
      levels_(std::move(levels)),
      symbol_bits_(std::countr_zero(levels_.size())),
      group_symbols_(kGroupBits / symbol_bits_),
      kernel_(&fastest_runnable(kKernels)) {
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

void pulse_superposition::render(const std::uint8_t* symbols, std::int64_t first_ui, std::int64_t count,
                                 double* out) const {
  render(symbols, first_ui, count, out, *kernel_);
}

void pulse_superposition::render(const std::uint8_t* symbols, std::int64_t first_ui, std::int64_t count,
                                 double* out, const superposition_kernel& kernel) const {
  std::int64_t history = history_symbols();
  std::int64_t buffer_start = first_ui - history;  // the stream UI of symbols[0]
  // UIs reached by fewer pulses than the table spans are summed pulse by pulse.
  std::int64_t starting = std::clamp<std::int64_t>(history - first_ui, 0, count);
  for (std::int64_t n = 0; n < starting; ++n)
    render_stream_start(symbols - buffer_start, first_ui + n, out + n * a_);
  std::vector<std::uint8_t> packed = packed_symbols(symbols, history + count);
  superposition_rows rows{
      table_.data(), a_, groups_, packed.data(), (history - (group_symbols_ - 1)) * symbol_bits_,
      symbol_bits_};
  kernel.add_rows(rows, starting, count - starting, out + starting * a_);
}

}  // namespace tapline::host
