#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/base/computed_once.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/report/run_report.h"
#include "tools/host/signals/channel_file.h"
#include "tools/host/signals/touchstone_cache.h"

namespace tapline::host {

// What a link's eyes are judged under besides noise: the modulation, the
// sampling clock's jitter and the neighbouring lanes' crosstalk.

// The channel and its aggressors, every impulse on one time grid: sample i
// of each is the same instant.
struct link_lanes {
  link_channel victim;
  std::vector<aggressor_channel> aggressors;
  std::vector<std::string> notes;  // what --impulse-span cut from each lane
};

// The lanes and Touchstone files of one sweep, shared by its cases on all
// its jobs: each distinct file is parsed once, and the lanes of each
// distinct channel, ports, aggressors, bit time, samples per UI and link
// blocks are built once; every case gets what it would have computed
// alone, or the same error.
class channel_cache {
 public:
  const link_lanes& lanes(const run_settings& options, double sample_interval);
  // The distinct Touchstone paths parsed and the distinct lanes built so far.
  std::size_t files_read() const { return files_.files_read(); }
  std::size_t lanes_built() const { return lanes_.size(); }

 private:
  // Everything of the settings that the lanes are built from.
  struct lanes_key {
    std::optional<std::string> channel_path;
    std::optional<std::string> ports;
    std::vector<std::string> aggressors;
    double bit_time = 0.0;
    int samples_per_ui = 0;
    double sample_interval = 0.0;
    std::optional<std::int64_t> impulse_span_ui;
    link_blocks blocks;
    auto operator<=>(const lanes_key&) const = default;
  };
  touchstone_cache files_;
  computed_once<lanes_key, link_lanes> lanes_;
};

// --channel with its --aggressor files, from the cache when one is given.
// With --impulse-span every lane's impulse (and its response's) is cut
// that many UI after the lanes' common start, and a note per lane gives
// the fraction of its energy cut. Throws host_error as load_channel and
// load_aggressors do.
link_lanes load_lanes(const run_settings& options, double sample_interval, channel_cache* cache = nullptr);

// The longest impulse of the lanes, in samples: how far back the received
// waveform remembers.
std::size_t longest_impulse(const link_lanes& lanes);

// The whole UIs that this many samples span.
std::int64_t spanned_ui(std::size_t samples, int samples_per_ui);

// A time-domain eye measured over fewer UIs than this is warned of; a long
// channel's default run measures kLongChannelEyeUi.
inline constexpr std::int64_t kFewestWellMeasuredUi = 1000;
inline constexpr std::int64_t kLongChannelEyeUi = 10000;

// --ignore-bits, else the .ami's Ignore_Bits, else 0. Throws host_error
// (bad input) for an Ignore_Bits that is not a whole number of bits.
std::int64_t ignore_bits_of(const run_settings& options, const ami_node& ami, const std::string& ami_path);

// What a run sends and what its eyes leave out.
struct eye_bits {
  std::int64_t sent = 0;      // bits (PAM4: symbols) of the PRBS pattern
  std::int64_t left_out = 0;  // the ignored bits, or the pulse's span when longer
  std::int64_t span_ui = 0;   // the longest lane's pulse
  std::string reason;         // why they are left out: "the channel's pulse spans 313 UI", "--ignore-bits"...
  std::vector<std::string> notes;     // the span left out; a default raised for a long pulse
  std::vector<std::string> warnings;  // an eye of fewer than kFewestWellMeasuredUi UI
};

// The eyes leave out the channel's fill: the longer of the ignored bits
// and the span of the longest pulse (unless an --input is taken as
// received). A PRBS run without --bits whose default would leave fewer than
// kFewestWellMeasuredUi UI sends left_out + kLongChannelEyeUi instead.
// Throws host_error (bad command line) for --bits that leave fewer than
// kFewestEyeUnitIntervals, naming the span and the fix: found before any
// long work.
eye_bits planned_eye_bits(const run_settings& options, std::int64_t ignore_bits, std::size_t longest_pulse,
                          modulation symbols, const std::string& ami_path);

// The .ami's Modulation, unquoted; empty when it declares none.
std::optional<std::string> declared_modulation(const ami_node& ami);

// --modulation, else the .ami's Modulation, else NRZ. Throws host_error
// (bad input) for a Modulation other than NRZ or PAM4.
modulation modulation_of(const run_settings& options, const ami_node& ami, const std::string& ami_path);

// The statistical eye of a run: its modulation, jitter (in UI), BER and
// threads. Noise and aggressors are the caller's: they differ by path.
statistical_eye_settings link_eye_settings(const run_settings& options, modulation symbols);

// Each aggressor's pulse at its shift, for the statistical eye.
std::vector<aggressor_pulse> placed_aggressors(const std::vector<std::vector<double>>& pulses,
                                               const std::vector<int>& shifts);

// Where the aggressors' symbols start against ours, in samples: each
// --aggressor-phase to the nearest sample, or, when none is given, the
// shift that closes the eye of `victim` the most, found for each aggressor
// alone.
std::vector<int> aggressor_shifts(const run_settings& options, const path_pulse& victim,
                                  const std::vector<std::vector<double>>& pulses,
                                  const statistical_eye_settings& settings);

// The memory estimate (analysis/statistical_eye_memory.h), in bytes, of the
// statistical eye of `victim` with the aggressors at the given
// --aggressor-phase, or else at shift 0 and, when `placed_here`, together
// with the search for their worst shifts on this path.
double link_eye_bytes(const run_settings& options, const path_pulse& victim,
                      const std::vector<std::vector<double>>& pulses, statistical_eye_settings settings,
                      bool placed_here);

// Throws host_error (bad command line) when the largest of the estimates,
// in bytes, is over --max-memory, naming the options that would lower it.
void check_eye_memory(const run_settings& options, std::initializer_list<double> estimates);

// The aggressors as the report shows them: file, phase, and peak crosstalk
// at the best phase of `eye` (the eye of the path they were placed on).
std::vector<aggressor_report> aggressor_reports(const run_settings& options, const std::vector<int>& shifts,
                                                const statistical_eye& eye);

}  // namespace tapline::host
