#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tapline::host {

// What a kernel reads to add up the table rows of a run of UIs past the
// stream's start (defined with the kernels).
struct superposition_rows;

// One way of adding a UI's rows: every kernel makes the same additions in
// the same order for every sample (the row of group 0 first, onto +0.0), so
// every one gives the same sums bit for bit; they differ in how many samples
// they hold in registers at once.
struct superposition_kernel {
  const char* name;
  void (*add_rows)(const superposition_rows& rows, std::int64_t first, std::int64_t count, double* out);
  bool (*runs_on_this_cpu)();
};
// Plainest first; the last one this CPU runs is the one render uses.
std::span<const superposition_kernel> superposition_kernels();

// The received waveform built from the channel's pulse response, symbol by
// symbol: the sample at phase j of UI u is sum over i of level[s[u - i]] *
// pulse[i * a + j], s[t] being the symbol sent in UI t, and no signal before
// the first symbol. A table row holds the summed contribution of the
// symbols in kGroupBits bits (kGroupBits NRZ symbols, half as many PAM4
// ones) to every phase of a UI, so a UI costs one row of a additions for
// each group the pulse spans, instead of a sum over every impulse sample.
class pulse_superposition {
 public:
  // NRZ: a one sent at +level, a zero at -level.
  pulse_superposition(const std::vector<double>& pulse, int samples_per_ui, double level);
  // The level of each symbol value: two of them (NRZ) or four (PAM4).
  pulse_superposition(const std::vector<double>& pulse, int samples_per_ui, std::vector<double> levels);

  // Bits per table group: small enough that the table stays in a core's
  // cache for pulses of a few hundred UI.
  static constexpr int kGroupBits = 6;

  // Symbols (UIs) before a UI whose pulses still reach it.
  std::int64_t history_symbols() const { return groups_ * group_symbols_ - 1; }
  // Table rows added per UI: the cost of a sample, in additions.
  std::int64_t groups() const { return groups_; }

  // The received samples of UIs first_ui .. first_ui + count - 1 into out
  // (count * a samples). symbols holds one symbol value per UI, starting
  // history_symbols() UIs before first_ui; entries for UIs before the
  // stream's first symbol are not read. Safe to call from several threads
  // at once.
  void render(const std::uint8_t* symbols, std::int64_t first_ui, std::int64_t count, double* out) const;
  // The same by the given kernel.
  void render(const std::uint8_t* symbols, std::int64_t first_ui, std::int64_t count, double* out,
              const superposition_kernel& kernel) const;

 private:
  void render_stream_start(const std::uint8_t* symbols, std::int64_t ui, double* out) const;
  std::vector<std::uint8_t> packed_symbols(const std::uint8_t* symbols, std::int64_t count) const;

  std::vector<double> pulse_;
  int a_;
  std::vector<double> levels_;
  int symbol_bits_;
  int group_symbols_;
  std::int64_t groups_;
  std::vector<double> table_;  // [group][row][phase]
  const superposition_kernel* kernel_;
};

}  // namespace tapline::host
