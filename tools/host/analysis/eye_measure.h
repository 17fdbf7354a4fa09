#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tools/host/base/eye_figures.h"
#include "tools/host/base/modulation.h"

namespace tapline::host {

// The eye is measured on the waveform as it streams past, in three passes
// over the same samples (the part after the ignored bits): the threshold
// needs the whole waveform's mean, the centre needs the threshold, and the
// openings need the centre. Each pass keeps only its accumulators
// (eye_passes makes them and runs the passes in order).
enum class eye_pass { statistics, centre, openings };
inline constexpr int kEyePasses = static_cast<int>(eye_pass::openings) + 1;

// What every accumulator of the eye is to its pass: it takes the measured
// samples in blocks of any size, then is told that the pass has ended.
// Each one names the pass it belongs to as its static member `pass`.
class eye_sink {
 public:
  virtual ~eye_sink() = default;
  virtual void add(const double* samples, std::size_t count) = 0;
  virtual void finish() = 0;
};

// What early_centre sums, per phase, for a run of UIs: per phase the
// samples above the guess and those not above it, the count of those
// above, and the counts of those nearer the guess than each distance.
struct centre_sums {
  const double* uis;
  std::size_t count, phases;
  double guess;
  const double* distances;  // early_centre::kDistances of them
  double *sum_above, *sum_below;
  std::int64_t *count_above, *near_counts;  // near_counts: [distance][phase]
};

// One way of running the eye's per-sample sums and edges (waveform_statistics,
// early_centre, eye_edges): every kernel makes the same additions in the same
// order in every lane and phase, and the same choices of std::min's and
// std::max's first argument on ties and NaN, so every one gives the same
// figures bit for bit; they differ in how many lanes one vector holds.
struct eye_lane_kernel {
  const char* name;
  // waveform_statistics' kLanes lanes over `groups` runs of kLanes samples.
  void (*add_statistics)(const double* samples, std::size_t groups, double* sums, double* lowest,
                         double* highest);
  void (*add_centre)(const centre_sums& to);
  // eye_edges: each edge std::min (lowest) or std::max (highest) of itself and the window's sample.
  void (*lowest_into)(double* edges, const double* window, std::size_t count);
  void (*highest_into)(double* edges, const double* window, std::size_t count);
  bool (*runs_on_this_cpu)();
};
// Plainest first; the last one this CPU runs is the one the eye uses.
std::span<const eye_lane_kernel> eye_lane_kernels();

// Pass one: the mean, and the range the eye diagram spans. The sum runs in
// kLanes interleaved partial sums by sample index, so that it vectorises
// and still comes out the same however the stream is cut into blocks.
class waveform_statistics final : public eye_sink {
 public:
  static constexpr eye_pass pass = eye_pass::statistics;
  static constexpr std::size_t kLanes = 8;
  waveform_statistics();
  explicit waveform_statistics(const eye_lane_kernel& kernel) : kernel_(&kernel) {}
  void add(const double* samples, std::size_t count) override;
  // The sums are complete as they stand.
  void finish() override {}
  double mean() const;
  double lowest() const { return lowest_; }
  double highest() const { return highest_; }
  std::int64_t samples() const { return count_; }

 private:
  const eye_lane_kernel* kernel_;
  double lane_sums_[kLanes] = {};
  std::int64_t count_ = 0;
  double lowest_ = std::numeric_limits<double>::infinity();
  double highest_ = -std::numeric_limits<double>::infinity();
};

// Pass two: the summed distance from the threshold at each phase, over the
// whole UIs measured; and at each phase the sums and counts of the samples
// above and below it, which place PAM4's outer thresholds.
// PAM4's widest phase is the one whose samples lie farthest, on average,
// from the nearest of that phase's three thresholds (at the crossings the
// traces run through the thresholds, at the centre they gather on the
// levels); each phase keeps a histogram of its samples over the waveform's
// range for it, so the distances are read to within half a bin.
class centre_search final : public eye_sink {
 public:
  static constexpr eye_pass pass = eye_pass::centre;
  centre_search(int samples_per_ui, double threshold, std::int64_t total_samples);
  // The threshold is the waveform's mean; PAM4 also takes its range.
  centre_search(int samples_per_ui, const waveform_statistics& statistics, modulation symbols_as);
  void add(const double* samples, std::size_t count) override;
  // A UI left unfinished at the end lies past the whole UIs measured.
  void finish() override {}
  int widest_phase() const;
  // The decision thresholds at the widest phase, lowest first. NRZ: the
  // threshold given. PAM4: the mean of the samples below it, it, and the
  // mean of those above; with equally likely levels the outer two are the
  // mid-points between the lower two and the upper two levels' means.
  std::vector<double> thresholds(modulation symbols_as) const;

 private:
  void add_ui(const double* ui);

  double threshold_;
  std::int64_t whole_ui_samples_;
  std::int64_t seen_ = 0;
  std::int64_t unit_intervals_ = 0;
  std::vector<double> spread_;
  std::vector<double> phase_thresholds(std::size_t phase) const;
  double distance_to_thresholds(std::size_t phase) const;

  std::vector<double> sum_above_, sum_below_;
  std::vector<std::int64_t> count_above_;
  std::vector<double> partial_ui_;  // a UI cut by a block boundary
  // PAM4: kHistogramBins counts per phase over [lowest_, lowest_ + bins * bin_).
  static constexpr int kHistogramBins = 512;
  modulation symbols_ = modulation::nrz;
  double lowest_ = 0.0, bin_ = 1.0;
  std::vector<std::int64_t> histogram_;
};

// Pass one, NRZ: enough to place the centre without a pass of its own
// when the widest phase stands out. The threshold is the whole waveform's
// mean, not known until the pass ends, but the first block's mean is close
// to it: per phase the samples above and below that guess are summed and
// counted, and those within each of a few distances of it counted. Once
// the mean is known, each phase's summed distance from it is exact but for
// the samples between the guess and the mean (at most those counted within
// the next distance past the guess's error, each off by at most twice that
// error) and for rounding; where the bounds of the widest phase clear every
// other phase's, it is the phase the centre search would find.
class early_centre final : public eye_sink {
 public:
  static constexpr eye_pass pass = eye_pass::statistics;
  // The distances: a quarter of the first block's range, then each a quarter of the last.
  static constexpr int kDistances = 4;
  explicit early_centre(int samples_per_ui);
  early_centre(int samples_per_ui, const eye_lane_kernel& kernel);
  void add(const double* samples, std::size_t count) override;
  void finish() override {}
  // centre_search's widest phase over the same whole UIs with this mean as
  // the threshold, when the bounds prove it; none when they do not.
  std::optional<int> widest_phase(const waveform_statistics& statistics) const;

 private:
  void guess(const double* samples, std::size_t count);
  void add_uis(const double* uis, std::size_t count);

  int a_;
  const eye_lane_kernel* kernel_;
  bool guessed_ = false;
  double guess_ = 0.0;
  double distances_[kDistances] = {};
  std::int64_t unit_intervals_ = 0;
  std::vector<double> sum_above_, sum_below_;
  std::vector<std::int64_t> count_above_;
  std::vector<std::int64_t> near_counts_;  // [distance][phase]
  std::vector<double> partial_ui_;         // a UI cut by a block boundary
};

// Calls back once per UI with the samples from its centre - before to its
// centre + after (NaN where that reaches outside the measured part), as the
// samples stream past. A UI is visited once its window and the UI itself
// have streamed past, so that a stream of a length not yet known
// (kTotalUnknown) visits only whole UIs.
class ui_windows {
 public:
  using visitor = std::function<void(std::int64_t ui, const double* window)>;
  static constexpr std::int64_t kTotalUnknown = std::numeric_limits<std::int64_t>::max();
  ui_windows(int samples_per_ui, int centre, int before, int after, std::int64_t total_samples,
             visitor visit);
  void add(const double* samples, std::size_t count);
  // Visits the UIs whose windows reach past the last sample; a total not
  // known is the samples added.
  void finish();

 private:
  void visit_ready(bool at_end);
  void visit_in_block(bool streamed_past);
  void keep_unvisited();
  std::int64_t window_start(std::int64_t ui) const { return ui * a_ + centre_ - before_; }
  // The sample at a stream index held in the kept tail or the current block.
  double sample(std::int64_t index) const;
  const double* window_at(std::int64_t start);

  int a_, centre_, before_;
  std::int64_t total_, unit_intervals_;
  visitor visit_;
  // The samples not yet visited: the tail of earlier blocks from
  // buffer_start_ on, then the current block from block_start_ on.
  std::vector<double> buffer_;
  std::int64_t buffer_start_ = 0;
  const double* block_ = nullptr;
  std::int64_t block_start_ = 0;
  std::int64_t block_end_ = 0;
  std::int64_t next_ui_ = 0;
  std::vector<double> window_;
};

// The eyes' inner edges: per level, per offset of the window round the
// centre (before(a) samples before it, after(a) after), the lowest and the
// highest samples of the UIs decided to that level. Only the edges facing
// an eye are kept: the top level's highest and the bottom level's lowest
// bound no eye. An edge is the first of equal samples (std::min and
// std::max keep their first argument), and no NaN (a window reaching past
// the measured part): which UIs are added decides the edges, not their
// order, but for the sign of a zero edge (+0 and -0 are equal).
class eye_edges {
 public:
  static constexpr int before(int samples_per_ui) { return (samples_per_ui - 1) / 2; }
  static constexpr int after(int samples_per_ui) { return samples_per_ui / 2; }
  eye_edges(int samples_per_ui, std::size_t levels);
  void add(std::size_t level, const double* window);
  // One eye per threshold, lowest first: eye e between levels e and e + 1.
  std::vector<eye_measurement> eyes(const std::vector<double>& thresholds, int centre,
                                    std::int64_t unit_intervals) const;

 private:
  eye_measurement eye_between(std::size_t lower_level, double threshold) const;

  int a_;
  const eye_lane_kernel* kernel_;
  std::vector<std::vector<double>> lowest_, highest_;
};

// The level a UI is decided to: the number of thresholds its centre sample
// lies above.
std::size_t decided_level(double centre_sample, const std::vector<double>& thresholds);

// The smallest of the eyes (the first of equally small ones): NRZ's only one.
eye_measurement smallest_eye(const std::vector<eye_measurement>& eyes);

// Pass three: the inner edges at every phase of the window around the
// centre, the symbols decided at the centre. A UI's level is the number of
// thresholds its centre sample lies above; eye e lies between levels e and
// e + 1, its opening at a phase the lowest sample of level e + 1 minus the
// highest of level e there.
class eye_openings final : public eye_sink {
 public:
  static constexpr eye_pass pass = eye_pass::openings;
  // One eye per threshold (centre_search::thresholds), lowest first.
  eye_openings(int samples_per_ui, std::vector<double> thresholds, int centre, std::int64_t total_samples);
  void add(const double* samples, std::size_t count) override { windows_.add(samples, count); }
  void finish() override;
  // After finish: every eye, lowest first, and the smallest of them.
  const std::vector<eye_measurement>& eyes() const { return eyes_; }
  eye_measurement smallest() const { return smallest_eye(eyes_); }

 private:
  std::vector<double> thresholds_;
  int centre_;
  int before_;
  std::int64_t unit_intervals_;
  eye_edges edges_;
  std::vector<eye_measurement> eyes_;
  ui_windows windows_;
};

// The fewest unit intervals an eye is measured over.
inline constexpr std::int64_t kFewestEyeUnitIntervals = 2;

// UIs measured in total_samples; throws host_error (bad input) below
// kFewestEyeUnitIntervals.
std::int64_t measured_unit_intervals(std::int64_t total_samples, int samples_per_ui);

}  // namespace tapline::host
