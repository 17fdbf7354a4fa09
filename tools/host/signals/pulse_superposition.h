#pragma once

#include <cstdint>
#include <vector>

namespace tapline::host {

// The received NRZ waveform built from the channel's pulse response, bit by
// bit: the sample at phase j of UI u is level * sum over i of s[u - i] *
// pulse[i * a + j], with s = +1 for a one and -1 for a zero, and no signal
// before the first bit. kGroupBits consecutive bits index a table row
// holding their summed contribution to every phase of a UI, so a UI costs
// one row of a additions for each kGroupBits bits the pulse spans, instead
// of a sum over every impulse sample.
class pulse_superposition {
 public:
  pulse_superposition(const std::vector<double>& pulse, int samples_per_ui, double level);

  // Bits per table group: small enough that the table stays in a core's
  // cache for pulses of a few hundred UI.
  static constexpr int kGroupBits = 6;

  // Bits before a UI whose pulses still reach it.
  std::int64_t history_bits() const { return groups_ * kGroupBits - 1; }
  // Table rows added per UI: the cost of a sample, in additions.
  std::int64_t groups() const { return groups_; }

  // The received samples of UIs first_ui .. first_ui + count - 1 into out
  // (count * a samples). bits holds one bit (0 or 1) per UI, starting
  // history_bits() UIs before first_ui; entries for UIs before the stream's
  // first bit are not read. Safe to call from several threads at once.
  void render(const std::uint8_t* bits, std::int64_t first_ui, std::int64_t count, double* out) const;

 private:
  void render_stream_start(const std::uint8_t* bits, std::int64_t ui, double* out) const;

  std::vector<double> pulse_;
  int a_;
  double level_;
  std::int64_t groups_;
  std::vector<double> table_;  // [group][byte][phase]
};

}  // namespace tapline::host
