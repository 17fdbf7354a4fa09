#include "tools/host/analysis/statistical_eye_internal.h"

#include <Eigen/Core>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

// Distributions of point masses on the statistical eye's voltage grid: the
// ISI's and a crosstalk's, the noise kernel, and their convolutions.
namespace tapline::host::statistical_eye_internal {

namespace {

// The noise kernel's half-width in sigma: the Gaussian's tails beyond hold
// 2e-33 of its mass, far below the lowest BER of interest (1e-18).
constexpr double kNoiseReach = 12.0;

// The ISI's buffers are set this many bins beyond what a step reads, so
// that the next few steps find theirs set.
constexpr int kZeroedAhead = 64;

using const_vector_map = Eigen::Map<const Eigen::VectorXd>;

// P(n > x) for Gaussian n of rms sigma: erfc(x / (sigma sqrt 2)) / 2.
double gaussian_tail(double x, double sigma) { return 0.5 * std::erfc(x / (sigma * std::sqrt(2.0))); }

// Keys in order by insertion: one comparison each for keys already in
// order, so cheap on keys nearly so.
void insertion_sort(std::vector<std::uint64_t>& keys) {
  for (std::size_t i = 1; i < keys.size(); ++i) {
    std::uint64_t key = keys[i];
    std::size_t j = i;
    for (; j > 0 && keys[j - 1] > key; --j) keys[j] = keys[j - 1];
    keys[j] = key;
  }
}

// Non-negative doubles in ascending order: their bit patterns order as
// unsigned integers, so sorting the bits gives std::sort's order exactly.
// A radix sort on the top two bytes (sign, exponent, the four leading
// mantissa bits, within 1/16 of an octave; a byte all of them share is
// skipped) leaves out of order only the few keys that share both, which an
// insertion sort then puts in place (a third byte's pass costs more than it
// saves on the eye's few hundred swings).
void sort_non_negative(std::vector<double>& values) {
  constexpr std::size_t kFewest = 64;  // below, std::sort is as quick
  if (values.size() < kFewest) {
    std::sort(values.begin(), values.end());
    return;
  }
  // Kept by the thread from sort to sort: each is sized, and every key written, before it is read.
  thread_local std::vector<std::uint64_t> keys, spare;
  keys.resize(values.size());
  spare.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) keys[i] = std::bit_cast<std::uint64_t>(values[i]);
  constexpr int kSortedBytes = 2, kLowestShift = 64 - 8 * kSortedBytes;
  // Every sorted byte's counts in one pass: a pass moves the keys, not their bytes' counts.
  std::array<std::array<std::size_t, 257>, kSortedBytes> starts{};
  for (std::uint64_t k : keys)
    for (int b = 0; b < kSortedBytes; ++b) ++starts[b][((k >> (kLowestShift + 8 * b)) & 0xffu) + 1];
  for (int b = 0; b < kSortedBytes; ++b) {
    std::array<std::size_t, 257>& start = starts[b];
    if (std::find(start.begin(), start.end(), keys.size()) != start.end()) continue;  // one byte value
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    const int shift = kLowestShift + 8 * b;
    for (std::uint64_t k : keys) spare[start[(k >> shift) & 0xffu]++] = k;
    keys.swap(spare);
  }
  insertion_sort(keys);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::bit_cast<double>(keys[i]);
}

}  // namespace

isi_distribution::isi_distribution(int half_width, int largest_shift)
    : pad_(largest_shift + 2),
      centre_(half_width),
      mass_(std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(2 * (half_width + pad_) + 1))),
      spare_(std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(2 * (half_width + pad_) + 1))),
      lowest_(half_width),
      highest_(half_width),
      mass_set_(half_width),
      spare_set_(half_width + 1),
      spare_lowest_(half_width + 1) {
  mass_[index(centre_)] = 1.0;
}

void isi_distribution::add_cursor(double shift_bins) {
  int q = static_cast<int>(shift_bins);  // the floor: the shift is positive
  double f = shift_bins - q;
  double near = 0.5 * (1.0 - f), far = 0.5 * f;
  int lowest = lowest_ - q - 1, lower_half = centre_ - lowest + 1;
  set_below_lowest(lowest - q - 1);  // the bins below the lowest the step reads
  mirror_above_centre(q + 1);        // the bins above the centre the step reads
  cursor_step(mass_.get() + index(lowest), q, near, far, spare_.get() + index(lowest), lower_half);
  // Below what the step wrote, the spare may hold the masses before the last cursor's.
  if (spare_lowest_ < lowest)
    std::fill(spare_.get() + index(spare_lowest_), spare_.get() + index(lowest), 0.0);
  spare_set_ = std::min(spare_set_, lowest);
  std::swap(mass_, spare_);
  std::swap(mass_set_, spare_set_);
  spare_lowest_ = lowest_;
  lowest_ = lowest;
  highest_ = 2 * centre_ - lowest;
  trim_empty_ends();
}

void isi_distribution::mirror_upper_half() {
  set_below_lowest(lowest_ - pad_);
  mirror_above_centre(highest_ - centre_);
  std::fill_n(mass_.get() + index(highest_ + 1), pad_, 0.0);
}

// Bins below the lowest hold +0, so the copies there need no bound.
void isi_distribution::mirror_above_centre(int reach) {
  double* centre = mass_.get() + index(centre_);
  for (int k = 1; k <= reach; ++k) centre[k] = centre[-k];
}

void isi_distribution::set_below_lowest(int from) {
  if (from >= mass_set_) return;
  int first = std::max(-pad_, from - kZeroedAhead);
  std::fill(mass_.get() + index(first), mass_.get() + index(mass_set_), 0.0);
  mass_set_ = first;
}

void isi_distribution::trim_empty_ends() {
  while (lowest_ < centre_ && mass_[index(lowest_)] == 0.0) ++lowest_;
  highest_ = 2 * centre_ - lowest_;
}

std::vector<double> noise_kernel(double sigma, double bin) {
  if (!(sigma > 0.0)) return {1.0};
  int reach = static_cast<int>(std::ceil(kNoiseReach * sigma / bin));
  std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
  kernel[reach] = std::erf(0.5 * bin / (sigma * std::sqrt(2.0)));
  for (int m = 1; m <= reach; ++m)
    kernel[reach + m] = kernel[reach - m] =
        gaussian_tail((m - 0.5) * bin, sigma) - gaussian_tail((m + 0.5) * bin, sigma);
  return kernel;
}

tail::tail(std::size_t bins, bool spread)
    : sums_(bins), bins_(static_cast<double>(bins)), total_(0.0), spread_(spread) {}

// Each end's running sums in the masses' order from that end, as one tail
// at a time would add them.
std::pair<tail, tail> tail::from_both_ends(const std::vector<double>& masses, bool spread) {
  const std::size_t n = masses.size();
  std::pair<tail, tail> ends{tail(n, spread), tail(n, spread)};
  double below = 0.0, above = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double first = masses[i], last = masses[n - 1 - i];
    ends.first.sums_[i] = {below, first};
    ends.second.sums_[i] = {above, last};
    below += first;
    above += last;
  }
  ends.first.total_ = below;
  ends.second.total_ = above;
  return ends;
}

std::vector<double> binary_swings(const std::vector<double>& cursors, double amplitude, modulation symbols) {
  std::vector<double> swings;
  swings.reserve(cursors.size() * (symbols == modulation::pam4 ? 2 : 1));
  for (double c : cursors) {
    if (symbols == modulation::pam4)
      swings.insert(swings.end(), {2.0 * amplitude / 3.0 * c, amplitude / 3.0 * c});
    else
      swings.push_back(amplitude * c);
  }
  return swings;
}

// Swing by swing from the smallest: the occupied bins then grow slowly, and
// each swing costs only the bins occupied.
isi_distribution isi_of(std::vector<double> swings, double bin, int margin, bool noisy) {
  for (double& c : swings) c = std::abs(c) / bin;
  sort_non_negative(swings);
  int half_width = margin + 1, largest = 0;
  for (double s : swings) {
    int whole = static_cast<int>(s);  // the floor: s is not negative
    half_width += whole + 1;
    largest = std::max(largest, whole);
  }
  isi_distribution isi(half_width, largest + 1);
  double carried = 0.0;  // without noise: the rounding error so far, in bins
  for (double s : swings) {
    double shift = s;
    if (!noisy) {
      shift = std::round(s + carried);
      carried += s - shift;
    }
    if (shift > 0.0) isi.add_cursor(shift);
  }
  isi.mirror_upper_half();
  return isi;
}

// The outputs whose taps all fall on the ISI's bins run in SIMD lanes across
// the outputs, to the bits of the edges' Eigen dot products.
std::vector<double> convolved_with_noise(const isi_distribution& isi, const std::vector<double>& kernel) {
  int reach = static_cast<int>(kernel.size() / 2), taps = 2 * reach + 1;
  int lowest = isi.lowest(), highest = isi.highest();
  std::vector<double> masses(static_cast<std::size_t>(highest - lowest + 1 + 2 * reach));
  auto clipped_dot = [&](int j) {
    int bin = lowest - reach + j;  // output bin; kernel tap t reads ISI bin (bin - reach + t)
    int first_tap = std::max(0, lowest - bin + reach), last_tap = std::min(2 * reach, highest - bin + reach);
    int used = last_tap - first_tap + 1;
    masses[j] = const_vector_map(kernel.data() + first_tap, used)
                    .dot(const_vector_map(isi.masses_from(bin - reach + first_tap), used));
  };
  int first_whole = 2 * reach, whole = std::max(0, highest - lowest - 2 * reach + 1);
  for (int j = 0; j < std::min(first_whole, static_cast<int>(masses.size())); ++j) clipped_dot(j);
  sliding_dots(kernel.data(), taps, isi.masses_from(lowest), masses.data() + first_whole, whole);
  for (int j = first_whole + whole; j < static_cast<int>(masses.size()); ++j) clipped_dot(j);
  return masses;
}

// Output by output, each adding the crosstalk bins' scaled masses in the
// order the bins lie, the empty ones left out, as one scaled copy per bin
// added them. Reads beyond the received masses find zeros, whose products
// (+0) leave a sum of non-negative masses as it was (the kernel skips the
// terms that would read only those).
binned with_crosstalk(const binned& received, const isi_distribution& crosstalk, double bin) {
  int lowest = crosstalk.lowest(), count = crosstalk.highest() - lowest + 1;
  auto n = static_cast<int>(received.masses.size());
  std::vector<double> weights;
  std::vector<int> shifts;
  const double* mass = crosstalk.masses_from(lowest);
  for (int t = 0; t < count; ++t) {
    if (mass[t] > 0.0) {
      weights.push_back(mass[t]);
      shifts.push_back(t);
    }
  }
  // Kept by the thread from call to call: the zeros around the masses and the masses set each time.
  thread_local std::vector<double> padded;
  padded.resize(static_cast<std::size_t>(n + 2 * (count - 1)));
  std::fill_n(padded.begin(), count - 1, 0.0);
  std::copy(received.masses.begin(), received.masses.end(), padded.begin() + (count - 1));
  std::fill(padded.begin() + (n + count - 1), padded.end(), 0.0);
  binned sum{received.floor_v + (lowest - crosstalk.centre()) * bin,
             std::vector<double>(static_cast<std::size_t>(n + count - 1))};
  weighted_sums(weights.data(), shifts.data(), static_cast<int>(weights.size()), padded.data() + (count - 1),
                n, sum.masses.data(), static_cast<int>(sum.masses.size()));
  return sum;
}

noisy_isi tails_of(const binned& received, double bin, bool spread, const std::vector<double>& bers) {
  double ceiling_v = received.floor_v + static_cast<double>(received.masses.size()) * bin;
  auto [from_below, from_above] = tail::from_both_ends(received.masses, spread);
  noisy_isi tails{bin, received.floor_v, ceiling_v, std::move(from_below), std::move(from_above), {}};
  noisy_isi::kept_quantiles kept{bers, {}, {}};
  for (double b : bers) {
    kept.below.push_back(tails.quantile_below(b));
    kept.above.push_back(tails.quantile_above(b));
  }
  tails.kept = std::move(kept);
  return tails;
}

}  // namespace tapline::host::statistical_eye_internal
