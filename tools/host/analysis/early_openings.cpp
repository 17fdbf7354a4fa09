#include "tools/host/analysis/early_openings.h"

#include <algorithm>
#include <cstring>

namespace tapline::host {

early_openings::early_openings(int samples_per_ui) : a_(samples_per_ui), edges_(samples_per_ui, 2) {}

namespace {

// In eight SSE2 pairs of partial sums, so that no chain of additions holds
// it back from the loads' pace: a guess, not a figure.
double sum_of(const double* samples, std::size_t count) {
  using pair = double __attribute__((vector_size(16)));
  constexpr std::size_t kPairs = 8, kStep = 2 * kPairs;
  pair sums[kPairs] = {};
  std::size_t i = 0;
  for (; i + kStep <= count; i += kStep)
#pragma GCC unroll 8
    for (std::size_t k = 0; k < kPairs; ++k) {
      pair next;
      std::memcpy(&next, samples + i + 2 * k, sizeof next);
      sums[k] += next;
    }
  double sum = 0.0;
  for (const pair& each : sums) sum += each[0] + each[1];
  for (; i < count; ++i) sum += samples[i];
  return sum;
}

}  // namespace

void early_openings::add(const double* samples, std::size_t count) {
  if (given_up_) return;
  samples_ += static_cast<std::int64_t>(count);
  sum_ += sum_of(samples, count);
  if (!windows_) {
    auto capacity = static_cast<std::size_t>(kPrefixUnitIntervals * a_);
    std::size_t taken = std::min(count, capacity - prefix_.size());
    prefix_.insert(prefix_.end(), samples, samples + taken);
    if (prefix_.size() < capacity) return;
    guess();
    samples += taken;
    count -= taken;
  }
  if (windows_) add_to_windows(samples, count);
}

void early_openings::finish() {
  // A stream shorter than the first UIs guesses from all of it.
  if (!given_up_ && !windows_) guess();
  if (windows_) windows_->finish();
}

void early_openings::guess() {
  if (static_cast<std::int64_t>(prefix_.size()) / a_ < kFewestEyeUnitIntervals) return give_up();
  waveform_statistics statistics;
  statistics.add(prefix_.data(), prefix_.size());
  centre_search search(a_, statistics, modulation::nrz);
  search.add(prefix_.data(), prefix_.size());
  centre_ = search.widest_phase();
  double half_width = (statistics.highest() - statistics.lowest()) * kBandShare;
  band_low_ = statistics.mean() - half_width;
  band_high_ = statistics.mean() + half_width;
  windows_.emplace(a_, centre_, eye_edges::before(a_), eye_edges::after(a_), ui_windows::kTotalUnknown,
                   [this](std::int64_t, const double* window) { add_window(window); });
  std::vector<double> prefix;
  prefix.swap(prefix_);
  add_to_windows(prefix.data(), prefix.size());
}

// The windows are let go outside their own call.
void early_openings::add_to_windows(const double* samples, std::size_t count) {
  windows_->add(samples, count);
  if (given_up_) windows_.reset();
}

bool early_openings::decided_by_band(const double* window) {
  double decided = window[eye_edges::before(a_)];
  if (decided > band_high_) {
    edges_.add(1, window);
  } else if (decided < band_low_) {
    edges_.add(0, window);
  } else {
    return false;
  }
  return true;
}

void early_openings::add_window(const double* window) {
  if (given_up_ || decided_by_band(window)) return;
  auto a = static_cast<std::size_t>(a_);
  while (aside_.size() + a > kAsideSamples && narrowings_ < kMostNarrowings) narrow();
  if (decided_by_band(window)) return;
  if (aside_.size() + a > kAsideSamples) return give_up();
  aside_.insert(aside_.end(), window, window + a_);
}

// Half as wide, round the mean of the samples so far (the nearer
// guess now), inside the band before: the UIs decided against that one are
// decided the same against this one. The set-aside windows outside it are
// decided against it.
void early_openings::narrow() {
  ++narrowings_;
  double guess = sum_ / static_cast<double>(samples_), half_width = (band_high_ - band_low_) / 4.0;
  band_low_ = std::max(band_low_, guess - half_width);
  band_high_ = std::min(band_high_, guess + half_width);
  auto a = static_cast<std::size_t>(a_);
  std::size_t kept = 0;
  for (std::size_t at = 0; at < aside_.size(); at += a) {
    if (decided_by_band(&aside_[at])) continue;
    std::copy_n(aside_.begin() + static_cast<std::ptrdiff_t>(at), a,
                aside_.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += a;
  }
  aside_.resize(kept);
}

void early_openings::give_up() {
  given_up_ = true;
  std::vector<double>().swap(aside_);
  std::vector<double>().swap(prefix_);
}

std::optional<std::vector<eye_measurement>> early_openings::eyes(int centre, double threshold) const {
  if (given_up_ || centre != centre_ || !(band_low_ < threshold && threshold < band_high_))
    return std::nullopt;
  const std::vector<double> thresholds{threshold};
  auto a = static_cast<std::size_t>(a_);
  auto level_of = [&](const double* window) {
    return decided_level(window[eye_edges::before(a_)], thresholds);
  };
  eye_edges edges = edges_;
  for (std::size_t at = 0; at < aside_.size(); at += a) edges.add(level_of(&aside_[at]), &aside_[at]);
  std::vector<eye_measurement> eyes = edges.eyes(thresholds, centre, samples_ / a_);
  // A zero edge at the centre: its sign is the first such UI's, and the
  // UIs were not all added in stream order.
  if (eyes[0].lowest_one == 0.0 || eyes[0].highest_zero == 0.0) return std::nullopt;
  return eyes;
}

}  // namespace tapline::host
