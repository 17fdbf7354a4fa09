/*
 * Finds the sampling centre, thresholds and openings of a waveform's eyes while its samples stream
 * past in blocks. Sums and extremes come first; their mean is the threshold against which
 * centre_search sums each phase's distances, and the widest phase is the centre. early_centre
 * gathers similar sums round a guessed threshold and, once the real mean is known, may prove the
 * same centre without another pass. ui_windows then hands out the samples round each UI's centre,
 * and eye_edges keeps per level and offset the extremes from which heights and widths are read.
 * The inner loops are kernels chosen once for the CPU, all taking samples in the same order.
 */
#include "tools/host/analysis/eye_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/host/base/cpu_kernels.h"
#include "tools/host/base/host_error.h"

namespace tapline::host {

namespace {

// Two doubles at a time, in SSE2 lanes on x86-64 (which every such CPU
// has; GCC does not vectorise the plain loops' selections).
using phase_pair = double __attribute__((vector_size(16)));
using pair_mask = std::int64_t __attribute__((vector_size(16)));

// Copied bytewise, so the address needs only the alignment of its elements; dereferencing a vector
// pointer would demand that of the whole vector, which a UI starting anywhere in a block does not
// offer.
template <class Vector>
Vector load(const void* from) {
  Vector vector;
  std::memcpy(&vector, from, sizeof vector);
  return vector;
}
// The vector type is deduced from the value, so the same function writes back both sums and
// integer counts.
template <class Vector>
void store(void* to, Vector vector) {
  std::memcpy(to, &vector, sizeof vector);
}

// Calls add_uis(first, count) with the whole UIs of the first `usable`
// samples, in order, as runs of UIs that lie one after another; a UI cut
// by the block's end waits in `partial` for the next block.
template <class AddUis>
void add_whole_uis(const double* samples, std::size_t usable, std::size_t samples_per_ui,
                   std::vector<double>& partial, AddUis add_uis) {
  std::size_t i = 0;
  // With 16 samples per UI, 10 waiting and 40 usable: 6 complete the waiting UI, the next 32 go
  // out as one run of two, and the last 2 wait.
  if (!partial.empty()) {
    std::size_t missing = std::min(samples_per_ui - partial.size(), usable);
    partial.insert(partial.end(), samples, samples + missing);
    i = missing;
    // Returns before the assign at the end, which would replace the samples gathered so far.
    if (partial.size() < samples_per_ui) return;
    add_uis(partial.data(), std::size_t{1});
    partial.clear();
  }
  std::size_t whole = (usable - i) / samples_per_ui;
  if (whole > 0) add_uis(samples + i, whole);
  i += whole * samples_per_ui;
  // Leaves less than one UI waiting, perhaps nothing, so the subtraction for the missing samples
  // cannot wrap round on the next block.
  partial.assign(samples + i, samples + usable);
}

}  // namespace

// The first pass's kernels. Lanes are Vector's doubles (a double itself is
// one lane); the wider ones run in entry points that alone carry their
// target, so nothing else may use an instruction an older CPU lacks, and
// they read and write memory through memcpy: a function taking or
// returning such a vector would change the ABI outside its entry point.
namespace {

// The number of partial sums is the same for each vector width. Which samples share a sum, and so
// how the total rounds, does not depend on the kernel chosen.
constexpr std::size_t kStatisticsLanes = waveform_statistics::kLanes;

// Each lane's sum in stream order; a selection keeps std::min's and
// std::max's choice of their first argument on ties and NaN.
template <class Vector>
[[gnu::always_inline]] inline void add_statistics_lanes(const double* samples, std::size_t groups,
                                                        double* sums, double* lowest, double* highest) {
  constexpr std::size_t kWidth = sizeof(Vector) / sizeof(double);
  // kStatisticsLanes has to be a multiple of the widest vector's eight doubles: the division would
  // otherwise round down and leave lanes unread.
  constexpr std::size_t kVectors = kStatisticsLanes / kWidth;
  Vector sum[kVectors], low[kVectors], high[kVectors];
  // The caller's running values are loaded first and written back last, so a call carries on from
  // the one before, and a call with no groups leaves them as they were.
  for (std::size_t v = 0; v < kVectors; ++v) {
    std::memcpy(&sum[v], sums + kWidth * v, sizeof(Vector));
    std::memcpy(&low[v], lowest + kWidth * v, sizeof(Vector));
    std::memcpy(&high[v], highest + kWidth * v, sizeof(Vector));
  }
  for (std::size_t group = 0; group < groups; ++group, samples += kStatisticsLanes)
#pragma GCC unroll 8
    for (std::size_t v = 0; v < kVectors; ++v) {
      Vector y;
      std::memcpy(&y, samples + kWidth * v, sizeof y);
      sum[v] += y;
      // A NaN sample compares false both ways and leaves the extremes alone, though it turns its
      // lane's sum into NaN.
      low[v] = y < low[v] ? y : low[v];
      high[v] = high[v] < y ? y : high[v];
    }
  for (std::size_t v = 0; v < kVectors; ++v) {
    std::memcpy(sums + kWidth * v, &sum[v], sizeof(Vector));
    std::memcpy(lowest + kWidth * v, &low[v], sizeof(Vector));
    std::memcpy(highest + kWidth * v, &high[v], sizeof(Vector));
  }
}

// std::min(edge, sample) is `sample < edge ? sample : edge`, std::max(edge,
// sample) `edge < sample ? sample : edge`: the same selections lane by lane.
template <class Vector, bool kLowest>
[[gnu::always_inline]] inline void edges_into(double* edges, const double* window, std::size_t count) {
  constexpr std::size_t kWidth = sizeof(Vector) / sizeof(double);
  std::size_t i = 0;
  // Whole vectors only, so nothing is read past count: for 10 offsets and four lanes this stops at
  // 8, and the last two are done singly.
  for (; i + kWidth <= count; i += kWidth) {
    Vector edge, sample;
    std::memcpy(&edge, edges + i, sizeof edge);
    std::memcpy(&sample, window + i, sizeof sample);
    if constexpr (kLowest)
      edge = sample < edge ? sample : edge;
    else
      edge = edge < sample ? sample : edge;
    std::memcpy(edges + i, &edge, sizeof edge);
  }
  for (; i < count; ++i) edges[i] = kLowest ? std::min(edges[i], window[i]) : std::max(edges[i], window[i]);
}

// As centre_search: the sides by the guess, and the counts of the samples
// nearer it than each distance. Vector's lanes of phases at a time, from
// `at` on while they fill one, over every UI of the run, the sums held in
// registers: each phase still adds its samples in stream order. A
// distance is the difference with its sign bit cleared, as std::abs gives
// it, and a sample masked by its comparison is it or +0.0, as the plain
// selection gives.
constexpr int kCentreDistances = early_centre::kDistances;
template <class Vector, class Mask>
[[gnu::always_inline]] inline void add_centre_lanes(const centre_sums& to, std::size_t& at) {
  constexpr std::size_t kWidth = sizeof(Vector) / sizeof(double);
  Vector guesses, reach[kCentreDistances];
  Mask magnitude;
  for (std::size_t lane = 0; lane < kWidth; ++lane) {
    guesses[lane] = to.guess;
    // All ones but for the sign bit, so that an AND with it leaves a double's magnitude.
    magnitude[lane] = INT64_MAX;
    for (int k = 0; k < kCentreDistances; ++k) reach[k][lane] = to.distances[k];
  }
  // The phase is the outer loop and the UI the inner one, so each sum is loaded and stored once a
  // run. `at` belongs to the caller, and a narrower width can take up where this one stops.
  for (; at + kWidth <= to.phases; at += kWidth) {
    Vector above_sum, below_sum, y;
    Mask above_count, near[kCentreDistances];
    std::memcpy(&above_sum, to.sum_above + at, sizeof above_sum);
    std::memcpy(&below_sum, to.sum_below + at, sizeof below_sum);
    std::memcpy(&above_count, to.count_above + at, sizeof above_count);
    // The near counts lie distance by distance, one row of all phases each: with 16 phases, phase
    // 5 of distance 1 is entry 21.
    for (int k = 0; k < kCentreDistances; ++k)
      std::memcpy(&near[k], to.near_counts + static_cast<std::size_t>(k) * to.phases + at, sizeof near[k]);
    for (std::size_t ui = 0; ui < to.count; ++ui) {
      std::memcpy(&y, to.uis + ui * to.phases + at, sizeof y);
      // A true lane is -1, all bits set, and a false one 0. ANDed with the sample's bits it keeps
      // the sample or gives +0.0, and subtracted from a count it adds one. A sample equal to the
      // guess counts as below.
      Mask above = y > guesses;
      auto bits = reinterpret_cast<Mask>(y);
      above_sum += reinterpret_cast<Vector>(bits & above);
      below_sum += reinterpret_cast<Vector>(bits & ~above);
      above_count -= above;
      auto distance = reinterpret_cast<Vector>(reinterpret_cast<Mask>(y - guesses) & magnitude);
#pragma GCC unroll 8
      for (int k = 0; k < kCentreDistances; ++k) near[k] -= static_cast<Mask>(distance < reach[k]);
    }
    std::memcpy(to.sum_above + at, &above_sum, sizeof above_sum);
    std::memcpy(to.sum_below + at, &below_sum, sizeof below_sum);
    std::memcpy(to.count_above + at, &above_count, sizeof above_count);
    for (int k = 0; k < kCentreDistances; ++k)
      std::memcpy(to.near_counts + static_cast<std::size_t>(k) * to.phases + at, &near[k], sizeof near[k]);
  }
}

// Both sums take every sample, one of them a zero, as the lanes do.
void add_centre_singles(const centre_sums& to, std::size_t at) {
  // Takes the phases from `at` on: at most one after the pairs, all of them for the plain kernel,
  // none if `at` has already reached the end. A phase's samples lie one UI apart.
  for (; at < to.phases; ++at)
    for (std::size_t ui = 0; ui < to.count; ++ui) {
      double y = to.uis[ui * to.phases + at], distance = std::abs(y - to.guess);
      bool above = y > to.guess;
      to.sum_above[at] += above ? y : 0.0;
      to.sum_below[at] += above ? 0.0 : y;
      to.count_above[at] += above ? 1 : 0;
      for (int k = 0; k < kCentreDistances; ++k)
        to.near_counts[static_cast<std::size_t>(k) * to.phases + at] += distance < to.distances[k] ? 1 : 0;
    }
}

// One double at a time, but still into kStatisticsLanes separate sums, so that the result matches
// the vector kernels'.
void add_statistics_plain(const double* samples, std::size_t groups, double* sums, double* lowest,
                          double* highest) {
  add_statistics_lanes<double>(samples, groups, sums, lowest, highest);
}
void add_centre_plain(const centre_sums& to) { add_centre_singles(to, 0); }
void lowest_into_plain(double* edges, const double* window, std::size_t count) {
  edges_into<double, true>(edges, window, count);
}
void highest_into_plain(double* edges, const double* window, std::size_t count) {
  edges_into<double, false>(edges, window, count);
}
#if defined(__x86_64__)
// Needs no target attribute, as SSE2 belongs to the x86-64 baseline.
void add_statistics_sse2(const double* samples, std::size_t groups, double* sums, double* lowest,
                         double* highest) {
  add_statistics_lanes<phase_pair>(samples, groups, sums, lowest, highest);
}
void lowest_into_sse2(double* edges, const double* window, std::size_t count) {
  edges_into<phase_pair, true>(edges, window, count);
}
void highest_into_sse2(double* edges, const double* window, std::size_t count) {
  edges_into<phase_pair, false>(edges, window, count);
}
// Pairs leave one phase over when the samples per UI are odd; the singles take it.
void add_centre_sse2(const centre_sums& to) {
  std::size_t at = 0;
  add_centre_lanes<phase_pair, pair_mask>(to, at);
  add_centre_singles(to, at);
}

// AVX2: four lanes, then pairs for the phases left (no FMA: there are no products).
using phase_quad = double __attribute__((vector_size(32)));
using quad_mask = std::int64_t __attribute__((vector_size(32)));
// The template is forced inline, so its body is compiled for this function's target; as a function
// of its own it would be compiled for the baseline.
__attribute__((target("avx2"))) void add_statistics_avx2(const double* samples, std::size_t groups,
                                                         double* sums, double* lowest, double* highest) {
  add_statistics_lanes<phase_quad>(samples, groups, sums, lowest, highest);
}
__attribute__((target("avx2"))) void lowest_into_avx2(double* edges, const double* window,
                                                      std::size_t count) {
  edges_into<phase_quad, true>(edges, window, count);
}
__attribute__((target("avx2"))) void highest_into_avx2(double* edges, const double* window,
                                                       std::size_t count) {
  edges_into<phase_quad, false>(edges, window, count);
}
__attribute__((target("avx2"))) void add_centre_avx2(const centre_sums& to) {
  std::size_t at = 0;
  add_centre_lanes<phase_quad, quad_mask>(to, at);
  add_centre_lanes<phase_pair, pair_mask>(to, at);
  add_centre_singles(to, at);
}
// AVX-512 (F for the lanes, DQ for comparisons turned into masks of -1 and
// 0): eight lanes, then fours and pairs for the phases left.
using phase_octet = double __attribute__((vector_size(64)));
using octet_mask = std::int64_t __attribute__((vector_size(64)));
__attribute__((target("avx512f,avx512dq"))) void add_statistics_avx512(const double* samples,
                                                                       std::size_t groups, double* sums,
                                                                       double* lowest, double* highest) {
  add_statistics_lanes<phase_octet>(samples, groups, sums, lowest, highest);
}
__attribute__((target("avx512f,avx512dq"))) void lowest_into_avx512(double* edges, const double* window,
                                                                    std::size_t count) {
  edges_into<phase_octet, true>(edges, window, count);
}
__attribute__((target("avx512f,avx512dq"))) void highest_into_avx512(double* edges, const double* window,
                                                                     std::size_t count) {
  edges_into<phase_octet, false>(edges, window, count);
}
// Each width goes on from where the wider one left `at`: 15 phases are done as 8, 4, 2 and 1.
__attribute__((target("avx512f,avx512dq"))) void add_centre_avx512(const centre_sums& to) {
  std::size_t at = 0;
  add_centre_lanes<phase_octet, octet_mask>(to, at);
  add_centre_lanes<phase_quad, quad_mask>(to, at);
  add_centre_lanes<phase_pair, pair_mask>(to, at);
  add_centre_singles(to, at);
}
#endif

// Each row is a full set of kernels with the check that says whether this CPU can run it. On other
// architectures the plain row alone is left, so the table is not empty.
constexpr eye_lane_kernel kEyeLaneKernels[] = {
    {"plain", add_statistics_plain, add_centre_plain, lowest_into_plain, highest_into_plain, runs_everywhere},
#if defined(__x86_64__)
    {"sse2", add_statistics_sse2, add_centre_sse2, lowest_into_sse2, highest_into_sse2, runs_everywhere},
    {"avx2", add_statistics_avx2, add_centre_avx2, lowest_into_avx2, highest_into_avx2, cpu_runs_avx2},
    {"avx512", add_statistics_avx512, add_centre_avx512, lowest_into_avx512, highest_into_avx512,
     cpu_runs_avx512dq},
#endif
};

// Chosen on the first call and kept, so the CPU is asked once and the objects that store the row's
// address can go on using it.
const eye_lane_kernel& fastest_eye_lanes() {
  static const eye_lane_kernel& fastest = fastest_runnable(kEyeLaneKernels);
  return fastest;
}

}  // namespace

// The table has static storage, so a row taken from here may be handed to early_centre's second
// constructor, which keeps its address.
std::span<const eye_lane_kernel> eye_lane_kernels() { return kEyeLaneKernels; }

waveform_statistics::waveform_statistics() : kernel_(&fastest_eye_lanes()) {}

// A sample's lane follows from its place in the stream, not in the block, so the sums come out the
// same however the stream is cut. Samples up to the next lane 0 go singly, then whole groups
// through the kernel, then the rest singly.
void waveform_statistics::add(const double* samples, std::size_t count) {
  std::size_t i = 0;
  auto lane_of = [&](std::size_t index) {
    return static_cast<std::size_t>(count_ + static_cast<std::int64_t>(index)) % kLanes;
  };
  auto add_one = [&](std::size_t index) {
    lane_sums_[lane_of(index)] += samples[index];
    lowest_ = std::min(lowest_, samples[index]);
    highest_ = std::max(highest_, samples[index]);
  };
  for (; i < count && lane_of(i) != 0; ++i) add_one(i);
  // Each lane starts from the extremes so far rather than from infinities, so folding the lanes
  // back in changes nothing when there was no whole group.
  double lowest[kLanes], highest[kLanes];
  std::fill_n(lowest, kLanes, lowest_);
  std::fill_n(highest, kLanes, highest_);
  std::size_t groups = (count - i) / kLanes;
  kernel_->add_statistics(samples + i, groups, lane_sums_, lowest, highest);
  i += groups * kLanes;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    lowest_ = std::min(lowest_, lowest[lane]);
    highest_ = std::max(highest_, highest[lane]);
  }
  for (; i < count; ++i) add_one(i);
  // Advanced last: lane_of adds the index within the block to the count of samples before it.
  count_ += static_cast<std::int64_t>(count);
}

// Adds the lanes in a fixed order, so the rounding is repeatable too. Needs at least one sample,
// since it divides by their count.
double waveform_statistics::mean() const {
  double sum = 0.0;
  for (double lane : lane_sums_) sum += lane;
  return sum / static_cast<double>(count_);
}

// Dividing before multiplying drops a last UI that is cut short: 1000 samples at 16 per UI leave
// 992 to search. The other vectors take their size from spread_, which must therefore be declared
// ahead of them.
centre_search::centre_search(int samples_per_ui, double threshold, std::int64_t total_samples)
    : threshold_(threshold),
      whole_ui_samples_(total_samples / samples_per_ui * samples_per_ui),
      spread_(static_cast<std::size_t>(samples_per_ui), 0.0),
      sum_above_(spread_),
      sum_below_(spread_),
      count_above_(spread_.size(), 0) {}

centre_search::centre_search(int samples_per_ui, const waveform_statistics& statistics, modulation symbols_as)
    : centre_search(samples_per_ui, statistics.mean(), statistics.samples()) {
  // An empty histogram is the mark of NRZ: add_ui then fills none, and widest_phase goes by
  // spread_.
  if (symbols_as == modulation::nrz) return;
  symbols_ = symbols_as;
  lowest_ = statistics.lowest();
  double span = statistics.highest() - statistics.lowest();
  // A flat waveform has no span; a bin width of 1 keeps add_ui from dividing by zero and puts its
  // samples in the first bin.
  bin_ = span > 0.0 ? span / kHistogramBins : 1.0;
  histogram_.assign(spread_.size() * kHistogramBins, 0);
}

// Adds one whole UI, ui[at] being the sample at phase `at`. spread_ gathers the distances from the
// threshold; the sums and counts of the two sides yield the outer thresholds later.
void centre_search::add_ui(const double* ui) {
  std::size_t phases = spread_.size(), at = 0;  // at: the phase
  double threshold = threshold_;
  double* spread = spread_.data();
  double* sum_above = sum_above_.data();
  double* sum_below = sum_below_.data();
  std::int64_t* count_above = count_above_.data();
  const phase_pair thresholds = {threshold, threshold};
  const pair_mask magnitude = {INT64_MAX, INT64_MAX};
  // Two phases a step, the loop below taking the last one when their number is odd. Each phase's
  // sums still grow in stream order.
  for (; at + 2 <= phases; at += 2) {
    auto y = load<phase_pair>(ui + at);
    pair_mask above = y > thresholds;
    auto distance = reinterpret_cast<phase_pair>(reinterpret_cast<pair_mask>(y - thresholds) & magnitude);
    store(spread + at, load<phase_pair>(spread + at) + distance);
    store(sum_above + at, load<phase_pair>(sum_above + at) +
                              reinterpret_cast<phase_pair>(reinterpret_cast<pair_mask>(y) & above));
    store(sum_below + at, load<phase_pair>(sum_below + at) +
                              reinterpret_cast<phase_pair>(reinterpret_cast<pair_mask>(y) & ~above));
    store(count_above + at, load<pair_mask>(count_above + at) - above);
  }
  // Both sums take every sample, one of them a zero, as the lanes do.
  for (; at < phases; ++at) {
    double y = ui[at];
    bool above = y > threshold;
    spread[at] += std::abs(y - threshold);
    sum_above[at] += above ? y : 0.0;
    sum_below[at] += above ? 0.0 : y;
    count_above[at] += above ? 1 : 0;
  }
  if (!histogram_.empty())
    for (std::size_t phase = 0; phase < spread_.size(); ++phase) {
      // The highest sample divides out to kHistogramBins, one past the last bin; the clamp puts it
      // into the last one, and holds a value rounded over either end inside the phase's own row.
      auto bin = static_cast<std::int64_t>((ui[phase] - lowest_) / bin_);
      ++histogram_[phase * kHistogramBins + std::clamp<std::int64_t>(bin, 0, kHistogramBins - 1)];
    }
  ++unit_intervals_;
}

void centre_search::add(const double* samples, std::size_t count) {
  // Samples past the last whole UI are ignored. With 992 to search and 900 seen, a block of 200
  // gives 92; after that seen_ exceeds the total, and the clamp turns the negative remainder into
  // none.
  auto usable = static_cast<std::size_t>(
      std::clamp<std::int64_t>(whole_ui_samples_ - seen_, 0, static_cast<std::int64_t>(count)));
  seen_ += static_cast<std::int64_t>(count);
  add_whole_uis(samples, usable, spread_.size(), partial_ui_, [this](const double* uis, std::size_t whole) {
    for (std::size_t k = 0; k < whole; ++k) add_ui(uis + k * spread_.size());
  });
}

int centre_search::widest_phase() const {
  // The first of equally wide phases wins.
  if (histogram_.empty())
    return static_cast<int>(std::max_element(spread_.begin(), spread_.end()) - spread_.begin());
  // With several thresholds, the distance from the middle one says little about how open a phase
  // is, so each phase is judged by its samples' distance from the nearest of its own three.
  std::vector<double> distance;
  for (std::size_t phase = 0; phase < spread_.size(); ++phase)
    distance.push_back(distance_to_thresholds(phase));
  return static_cast<int>(std::max_element(distance.begin(), distance.end()) - distance.begin());
}

// The samples' summed distance from the nearest threshold, at bin centres.
double centre_search::distance_to_thresholds(std::size_t phase) const {
  // The thresholds depend on the sums of the whole pass, so these distances cannot be summed while
  // samples arrive; the histogram stands in for the samples, to within half a bin.
  std::vector<double> thresholds = phase_thresholds(phase);
  const std::int64_t* counts = histogram_.data() + phase * kHistogramBins;
  double sum = 0.0;
  for (int bin = 0; bin < kHistogramBins; ++bin) {
    double v = lowest_ + (bin + 0.5) * bin_, nearest = std::numeric_limits<double>::infinity();
    for (double t : thresholds) nearest = std::min(nearest, std::abs(v - t));
    sum += static_cast<double>(counts[bin]) * nearest;
  }
  return sum;
}

// Outside NRZ the thresholds are those of the widest phase, so this is for use after the pass,
// when the sums are complete.
std::vector<double> centre_search::thresholds(modulation symbols_as) const {
  if (symbols_as == modulation::nrz) return {threshold_};
  return phase_thresholds(static_cast<std::size_t>(widest_phase()));
}

// The outer thresholds are the means of the samples on either side of the middle one. For levels
// -3, -1, 1 and 3, equally frequent, and a middle of 0, they are -2 and 2, halfway between the
// neighbouring levels.
std::vector<double> centre_search::phase_thresholds(std::size_t phase) const {
  std::int64_t above = count_above_[phase];
  std::int64_t below = unit_intervals_ - above;
  // A side without samples has no levels to separate: its threshold stays the middle one.
  double upper = above > 0 ? sum_above_[phase] / static_cast<double>(above) : threshold_;
  double lower = below > 0 ? sum_below_[phase] / static_cast<double>(below) : threshold_;
  // In ascending order, which the numbering of levels and eyes relies on: eye k lies between
  // levels k and k + 1.
  return {lower, threshold_, upper};
}

early_centre::early_centre(int samples_per_ui) : early_centre(samples_per_ui, fastest_eye_lanes()) {}

// The kernel is kept by address, so it must outlive this object; the table's rows do.
early_centre::early_centre(int samples_per_ui, const eye_lane_kernel& kernel)
    : a_(samples_per_ui),
      kernel_(&kernel),
      sum_above_(static_cast<std::size_t>(samples_per_ui), 0.0),
      sum_below_(sum_above_),
      count_above_(sum_above_.size(), 0),
      near_counts_(sum_above_.size() * kDistances, 0) {}

// Reads samples[0], so the block must not be empty. Guess and distances then stay fixed for the
// whole stream, as sums taken against different guesses could not be put together.
void early_centre::guess(const double* samples, std::size_t count) {
  guessed_ = true;
  double sum = 0.0, lowest = samples[0], highest = samples[0];
  for (std::size_t i = 0; i < count; ++i) {
    sum += samples[i];
    lowest = std::min(lowest, samples[i]);
    highest = std::max(highest, samples[i]);
  }
  guess_ = sum / static_cast<double>(count);
  // A range of 1.6 gives 0.4, 0.1, 0.025 and so on. A flat first block gives zeros, within which
  // no mean can lie, and widest_phase then has no answer.
  distances_[0] = (highest - lowest) / 4.0;
  for (int k = 1; k < kDistances; ++k) distances_[k] = distances_[k - 1] / 4.0;
}

void early_centre::add(const double* samples, std::size_t count) {
  if (count == 0) return;
  // Comes before any UI is added, since the kernels sort samples by the guess. The whole first
  // block counts towards it, a UI cut by its end included.
  if (!guessed_) guess(samples, count);
  add_whole_uis(samples, count, static_cast<std::size_t>(a_), partial_ui_,
                [this](const double* uis, std::size_t whole) { add_uis(uis, whole); });
}

void early_centre::add_uis(const double* uis, std::size_t count) {
  // Filled by position, so the order must be that of centre_sums' fields. The pointers lead into
  // this object's vectors, which the kernel adds to in place.
  centre_sums to{uis,
                 count,
                 static_cast<std::size_t>(a_),
                 guess_,
                 distances_,
                 sum_above_.data(),
                 sum_below_.data(),
                 count_above_.data(),
                 near_counts_.data()};
  kernel_->add_centre(to);
  unit_intervals_ += static_cast<std::int64_t>(count);
}

// Bounds, for each phase, the summed distance from the true mean that centre_search would find,
// and answers only when one phase's lower bound beats every other's upper bound. No answer means
// the centre is not proved, not that there is none.
std::optional<int> early_centre::widest_phase(const waveform_statistics& statistics) const {
  double mean = statistics.mean(), error = std::abs(mean - guess_);
  // The smallest distance the mean lies within, with a margin for the
  // rounding of the samples' distances: the samples between the guess and
  // the mean are among those counted within it.
  int k = kDistances - 1;
  while (k >= 0 && !(error < 0.999 * distances_[k])) --k;
  // k falls below zero when the mean is farther from the guess than the largest distance allows,
  // or is NaN: no count then bounds the samples on the wrong side.
  if (unit_intervals_ == 0 || k < 0) return std::nullopt;
  // Rounding: the centre search's sum of n distances and these sums of n
  // samples and products, each within (n + terms) * 2^-53 of n * (|y| + |mean|)
  // at most; four times that bounds every one of them together.
  double largest = std::max(std::abs(statistics.lowest()), std::abs(statistics.highest())) + std::abs(mean);
  auto n = static_cast<double>(unit_intervals_);
  double rounding = 4.0 * (n + 16.0) * 0x1p-53 * n * largest;
  std::size_t phases = sum_above_.size();
  std::vector<double> low(phases), high(phases);
  for (std::size_t phase = 0; phase < phases; ++phase) {
    std::int64_t below = unit_intervals_ - count_above_[phase];
    // Take samples -1, 0.05 and 1, a guess of 0 and a mean of 0.1. The sums give (1.05 - 0.2) +
    // (0.1 + 1) = 1.95, while the true distances add up to 2.05. The sample 0.05 accounts for the
    // difference, twice its 0.05 from the mean; the bound below allows 2 * 0.1 for it.
    double summed = (sum_above_[phase] - static_cast<double>(count_above_[phase]) * mean) +
                    (static_cast<double>(below) * mean - sum_below_[phase]);
    // A sample between the guess and the mean is on the wrong side: off by twice its distance from the mean.
    double wrong_side =
        2.0 * error * static_cast<double>(near_counts_[static_cast<std::size_t>(k) * phases + phase]);
    low[phase] = summed - wrong_side - rounding;
    high[phase] = summed + wrong_side + rounding;
  }
  // The comparison is strict, so phases that tie or whose bounds overlap give no answer, and NaN
  // bounds give none either. centre_search settles a tie by taking the first phase, which bounds
  // cannot show.
  auto widest = static_cast<std::size_t>(std::max_element(low.begin(), low.end()) - low.begin());
  for (std::size_t phase = 0; phase < phases; ++phase)
    if (phase != widest && !(low[widest] > high[phase])) return std::nullopt;
  return static_cast<int>(widest);
}

ui_windows::ui_windows(int samples_per_ui, int centre, int before, int after, std::int64_t total_samples,
                       visitor visit)
    : a_(samples_per_ui),
      centre_(centre),
      before_(before),
      total_(total_samples),
      unit_intervals_(total_samples / samples_per_ui),
      visit_(std::move(visit)),
      window_(static_cast<std::size_t>(before + after + 1)) {}

// Positions count from the stream's start. buffer_ holds those from buffer_start_ up to
// block_start_ and the caller's block those up to block_end_, with no gap between them, so a
// window may span both.
void ui_windows::add(const double* samples, std::size_t count) {
  block_ = samples;
  block_start_ = buffer_start_ + static_cast<std::int64_t>(buffer_.size());
  block_end_ = block_start_ + static_cast<std::int64_t>(count);
  visit_ready(false);
  // Must run before returning: the block is the caller's, and what later windows need of it has to
  // be copied.
  keep_unvisited();
}

void ui_windows::finish() {
  // Only now is the length known: block_end_ is the number of samples added. A last UI cut short
  // is dropped by the division.
  if (total_ == kTotalUnknown) {
    total_ = block_end_;
    unit_intervals_ = total_ / a_;
  }
  // Visits the UIs whose windows reach past the end. The block is empty by now, so these are
  // gathered from the buffer.
  visit_ready(true);
}

// Positions outside the stream read as NaN, which the edge kernels' comparisons pass over. An
// index inside it must not lie before buffer_start_, as those samples have been dropped.
double ui_windows::sample(std::int64_t index) const {
  if (index < 0 || index >= std::min(block_end_, total_)) return std::nan("");
  if (index >= block_start_) return block_[index - block_start_];
  return buffer_[static_cast<std::size_t>(index - buffer_start_)];
}

// Inside the current block the window is read in place; across its edges
// it is gathered.
const double* ui_windows::window_at(std::int64_t start) {
  // The result points into the caller's block or into window_, which the next gathered window
  // overwrites, so a visitor must copy what it wants to keep.
  auto length = static_cast<std::int64_t>(window_.size());
  if (start >= block_start_ && start + length <= std::min(block_end_, total_))
    return block_ + (start - block_start_);
  for (std::int64_t i = 0; i < length; ++i) window_[static_cast<std::size_t>(i)] = sample(start + i);
  return window_.data();
}

void ui_windows::visit_ready(bool at_end) {
  auto length = static_cast<std::int64_t>(window_.size());
  while (next_ui_ < unit_intervals_) {
    std::int64_t start = window_start(next_ui_);
    // Once the last sample is in, waiting brings nothing more, and windows that overrun the end
    // are visited with NaN in the places past it.
    bool streamed_past = at_end || block_end_ >= total_;
    // The window must have arrived and so must the UI's own last sample: while the total is
    // unknown, a UI visited sooner might prove to be cut short and not count.
    if (!(streamed_past || std::max(start + length, (next_ui_ + 1) * a_) <= block_end_)) break;
    // The same test that lets visit_in_block take at least this UI, so each turn of the loop moves
    // next_ui_ on.
    if (start >= block_start_ && start + length <= std::min(block_end_, total_)) {
      visit_in_block(streamed_past);
    } else {
      visit_(next_ui_, window_at(start));
      ++next_ui_;
    }
  }
}

// The run of UIs from the next one (whose window lies in the current
// block) whose windows lie in it too and have streamed past, read in
// place without a check each.
void ui_windows::visit_in_block(bool streamed_past) {
  auto length = static_cast<std::int64_t>(window_.size());
  // The last window that fits, plus one. With 16 samples per UI, windows of 16 starting at -3 and
  // a limit of 1000: 987 / 16 + 1 = 62, as UI 61 covers 973 to 988 and UI 62 would need samples up
  // to 1004. The caller has found one window that fits, so the dividend is not negative.
  std::int64_t end =
      std::min(unit_intervals_, (std::min(block_end_, total_) - length - window_start(0)) / a_ + 1);
  // Before the end, only UIs whose own samples have all come, the condition visit_ready waits for.
  if (!streamed_past) end = std::min(end, block_end_ / a_);
  for (; next_ui_ < end; ++next_ui_) visit_(next_ui_, block_ + (window_start(next_ui_) - block_start_));
}

// Samples before the next window are done with.
void ui_windows::keep_unvisited() {
  // The first window may start before the stream and a later one beyond what has arrived; the
  // clamp keeps from the oldest sample held, or keeps nothing.
  std::int64_t keep_from = std::clamp(window_start(next_ui_), buffer_start_, block_end_);
  std::vector<double> kept;
  kept.reserve(static_cast<std::size_t>(block_end_ - keep_from));
  // Copies into a fresh vector, because the kept samples may come partly from the old buffer and
  // partly from the block.
  for (std::int64_t index = keep_from; index < block_end_; ++index)
    kept.push_back(index >= block_start_ ? block_[index - block_start_]
                                         : buffer_[static_cast<std::size_t>(index - buffer_start_)]);
  buffer_.swap(kept);
  buffer_start_ = keep_from;
  block_ = nullptr;
  // An empty block at the end of the buffer: the next add starts there, and finish reads all it
  // needs from buffer_.
  block_start_ = block_end_ = buffer_start_ + static_cast<std::int64_t>(buffer_.size());
}

// Infinities let the first sample at each offset replace them, and one still there at the end
// tells eye_between that a level had no UIs.
eye_edges::eye_edges(int samples_per_ui, std::size_t levels)
    : a_(samples_per_ui),
      kernel_(&fastest_eye_lanes()),
      lowest_(levels, std::vector<double>(static_cast<std::size_t>(samples_per_ui),
                                          std::numeric_limits<double>::infinity())),
      highest_(levels, std::vector<double>(static_cast<std::size_t>(samples_per_ui),
                                           -std::numeric_limits<double>::infinity())) {}

// A level bounds the eye beneath it with its lowest samples and the eye above it with its highest.
// The bottom level has no eye beneath and the top one none above, so with two levels each window
// updates one edge. The window must hold one UI's samples.
void eye_edges::add(std::size_t level, const double* window) {
  auto offsets = static_cast<std::size_t>(a_);
  if (level > 0) kernel_->lowest_into(lowest_[level].data(), window, offsets);
  if (level + 1 < lowest_.size()) kernel_->highest_into(highest_[level].data(), window, offsets);
}

// Expects edges for one level more than there are thresholds, since each eye reads the level above
// its threshold too.
std::vector<eye_measurement> eye_edges::eyes(const std::vector<double>& thresholds, int centre,
                                             std::int64_t unit_intervals) const {
  std::vector<eye_measurement> eyes;
  for (std::size_t level = 0; level < thresholds.size(); ++level) {
    eyes.push_back(eye_between(level, thresholds[level]));
    eyes.back().centre_phase = centre;
    eyes.back().unit_intervals = unit_intervals;
  }
  return eyes;
}

eye_measurement eye_edges::eye_between(std::size_t lower_level, double threshold) const {
  const std::vector<double>& upper_edges = lowest_[lower_level + 1];
  const std::vector<double>& lower_edges = highest_[lower_level];
  const int centre_slot = before(a_);
  auto opening = [&](int offset) {
    auto slot = static_cast<std::size_t>(centre_slot + offset);
    return upper_edges[slot] - lower_edges[slot];
  };
  // Counts the offsets next to the centre that are open without a break; an opening beyond a
  // closed one does not count. The limit is tested first, so no slot outside the window is read.
  auto open_run = [&](int direction, int limit) {
    int count = 0;
    for (int offset = direction; std::abs(offset) <= limit && opening(offset) > 0.0; offset += direction)
      ++count;
    return count;
  };
  eye_measurement eye;
  eye.threshold = threshold;
  // A level without UIs leaves an infinite opening. Both edges are then set to the threshold,
  // which gives an eye of height zero and no width.
  bool both_levels = std::isfinite(opening(0));
  eye.lowest_one = both_levels ? upper_edges[static_cast<std::size_t>(centre_slot)] : threshold;
  eye.highest_zero = both_levels ? lower_edges[static_cast<std::size_t>(centre_slot)] : threshold;
  eye.eye_height = eye.lowest_one - eye.highest_zero;
  if (eye.eye_height > 0.0) {
    eye.open_before = open_run(-1, centre_slot);
    eye.open_after = open_run(+1, after(a_));
    // The 1 is the centre sample itself: with 5 open before and 6 after at 16 samples per UI, the
    // width is 12 / 16 = 0.75 UI.
    eye.eye_width_ui = static_cast<double>(eye.open_before + 1 + eye.open_after) / a_;
  }
  return eye;
}

// The level is the number of thresholds the sample exceeds: 0.5 against -2, 0 and 2 gives level 2.
// A sample equal to a threshold belongs to the level below it.
std::size_t decided_level(double centre_sample, const std::vector<double>& thresholds) {
  std::size_t level = 0;
  for (double threshold : thresholds) level += centre_sample > threshold ? 1 : 0;
  return level;
}

// The first of equally high eyes is returned. The list must not be empty, as the result is
// dereferenced unchecked.
eye_measurement smallest_eye(const std::vector<eye_measurement>& eyes) {
  return *std::min_element(eyes.begin(), eyes.end(), [](const eye_measurement& a, const eye_measurement& b) {
    return a.eye_height < b.eye_height;
  });
}

// At most one UI in all: half a UI after the centre, the rest before it.
eye_openings::eye_openings(int samples_per_ui, std::vector<double> thresholds, int centre,
                           std::int64_t total_samples)
    : thresholds_(std::move(thresholds)),
      centre_(centre),
      before_(eye_edges::before(samples_per_ui)),
      unit_intervals_(total_samples / samples_per_ui),
      edges_(samples_per_ui, thresholds_.size() + 1),
      windows_(samples_per_ui, centre, before_, eye_edges::after(samples_per_ui), total_samples,
               [this](std::int64_t, const double* window) {
                 // The sample at index before_ is the one at the centre; it alone decides which
                 // level the whole window is added to.
                 edges_.add(decided_level(window[before_], thresholds_), window);
               }) {}

void eye_openings::finish() {
  // First, because it visits the last UIs, whose samples may still move the edges the eyes are
  // read from.
  windows_.finish();
  eyes_ = edges_.eyes(thresholds_, centre_, unit_intervals_);
}

std::int64_t measured_unit_intervals(std::int64_t total_samples, int samples_per_ui) {
  // A negative total counts as no samples, so the message does not report a negative number of
  // UIs; an incomplete last UI is not counted.
  std::int64_t uis = std::max<std::int64_t>(total_samples, 0) / samples_per_ui;
  if (uis < kFewestEyeUnitIntervals)
    throw host_error(exit_code::bad_input,
                     "the waveform holds " + std::to_string(uis) +
                         " unit intervals after the ignored bits; an eye needs at least " +
                         std::to_string(kFewestEyeUnitIntervals));
  return uis;
}

}  // namespace tapline::host
