#include "tools/host/analysis/early_openings.h"

#include <algorithm>

namespace tapline::host {

early_openings::early_openings(int samples_per_ui) : a_(samples_per_ui), edges_(samples_per_ui, 2) {}

void early_openings::add(const double* samples, std::size_t count) {
  if (given_up_) return;
  samples_ += static_cast<std::int64_t>(count);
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

void early_openings::add_window(const double* window) {
  if (given_up_) return;
  double decided = window[eye_edges::before(a_)];
  if (decided > band_high_) {
    edges_.add(1, window);
  } else if (decided < band_low_) {
    edges_.add(0, window);
  } else if (aside_.size() + static_cast<std::size_t>(a_) <= kAsideSamples) {
    aside_.insert(aside_.end(), window, window + a_);
  } else {
    give_up();
  }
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
  return edges.eyes(thresholds, centre, samples_ / a_);
}

}  // namespace tapline::host
