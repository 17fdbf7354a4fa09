#include "tools/host/analysis/eye_measure.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/host/output/host_error.h"

namespace tapline::host {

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
  // Local copies: the compiler cannot know that samples never alias them.
  double sums[kLanes], lowest[kLanes], highest[kLanes];
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    sums[lane] = lane_sums_[lane];
    lowest[lane] = lowest_;
    highest[lane] = highest_;
  }
  for (; i + kLanes <= count; i += kLanes)
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      sums[lane] += samples[i + lane];
      lowest[lane] = std::min(lowest[lane], samples[i + lane]);
      highest[lane] = std::max(highest[lane], samples[i + lane]);
    }
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    lane_sums_[lane] = sums[lane];
    lowest_ = std::min(lowest_, lowest[lane]);
    highest_ = std::max(highest_, highest[lane]);
  }
  for (; i < count; ++i) add_one(i);
  count_ += static_cast<std::int64_t>(count);
}

double waveform_statistics::mean() const {
  double sum = 0.0;
  for (double lane : lane_sums_) sum += lane;
  return sum / static_cast<double>(count_);
}

centre_search::centre_search(int samples_per_ui, double threshold, std::int64_t total_samples)
    : a_(samples_per_ui),
      threshold_(threshold),
      whole_ui_samples_(total_samples / samples_per_ui * samples_per_ui),
      spread_(static_cast<std::size_t>(samples_per_ui), 0.0) {}

void centre_search::add(const double* samples, std::size_t count) {
  auto usable = static_cast<std::size_t>(
      std::clamp<std::int64_t>(whole_ui_samples_ - seen_, 0, static_cast<std::int64_t>(count)));
  seen_ += static_cast<std::int64_t>(count);
  auto add_ui = [&](const double* ui) {
    for (std::size_t phase = 0; phase < spread_.size(); ++phase)
      spread_[phase] += std::abs(ui[phase] - threshold_);
  };
  std::size_t i = 0;
  if (!partial_ui_.empty()) {
    std::size_t missing = std::min(spread_.size() - partial_ui_.size(), usable);
    partial_ui_.insert(partial_ui_.end(), samples, samples + missing);
    i = missing;
    if (partial_ui_.size() < spread_.size()) return;
    add_ui(partial_ui_.data());
    partial_ui_.clear();
  }
  for (; i + spread_.size() <= usable; i += spread_.size()) add_ui(samples + i);
  partial_ui_.assign(samples + i, samples + usable);
}

int centre_search::widest_phase() const {
  // The first of equally wide phases wins.
  return static_cast<int>(std::max_element(spread_.begin(), spread_.end()) - spread_.begin());
}

ui_windows::ui_windows(int samples_per_ui, int centre, int before, int after, std::int64_t total_samples,
                       visitor visit)
    : a_(samples_per_ui),
      centre_(centre),
      before_(before),
      after_(after),
      total_(total_samples),
      unit_intervals_(total_samples / samples_per_ui),
      visit_(std::move(visit)),
      window_(static_cast<std::size_t>(before + after + 1)) {}

void ui_windows::add(const double* samples, std::size_t count) {
  block_ = samples;
  block_start_ = buffer_start_ + static_cast<std::int64_t>(buffer_.size());
  block_end_ = block_start_ + static_cast<std::int64_t>(count);
  visit_ready(false);
  keep_unvisited();
}

void ui_windows::finish() { visit_ready(true); }

double ui_windows::sample(std::int64_t index) const {
  if (index < 0 || index >= std::min(block_end_, total_)) return std::nan("");
  if (index >= block_start_) return block_[index - block_start_];
  return buffer_[static_cast<std::size_t>(index - buffer_start_)];
}

// Inside the current block the window is read in place; across its edges
// it is gathered.
const double* ui_windows::window_at(std::int64_t start) {
  auto length = static_cast<std::int64_t>(window_.size());
  if (start >= block_start_ && start + length <= std::min(block_end_, total_))
    return block_ + (start - block_start_);
  for (std::int64_t i = 0; i < length; ++i) window_[static_cast<std::size_t>(i)] = sample(start + i);
  return window_.data();
}

void ui_windows::visit_ready(bool at_end) {
  auto length = static_cast<std::int64_t>(window_.size());
  for (; next_ui_ < unit_intervals_; ++next_ui_) {
    std::int64_t start = window_start(next_ui_);
    if (!(at_end || start + length <= block_end_ || block_end_ >= total_)) break;
    visit_(next_ui_, window_at(start));
  }
}

// Samples before the next window are done with.
void ui_windows::keep_unvisited() {
  std::int64_t keep_from = std::clamp(window_start(next_ui_), buffer_start_, block_end_);
  std::vector<double> kept;
  kept.reserve(static_cast<std::size_t>(block_end_ - keep_from));
  for (std::int64_t index = keep_from; index < block_end_; ++index)
    kept.push_back(index >= block_start_ ? block_[index - block_start_]
                                         : buffer_[static_cast<std::size_t>(index - buffer_start_)]);
  buffer_.swap(kept);
  buffer_start_ = keep_from;
  block_ = nullptr;
  block_start_ = block_end_ = buffer_start_ + static_cast<std::int64_t>(buffer_.size());
}

// At most one UI in all: half a UI after the centre, the rest before it.
eye_openings::eye_openings(int samples_per_ui, double threshold, int centre, std::int64_t total_samples)
    : a_(samples_per_ui),
      threshold_(threshold),
      centre_(centre),
      before_((samples_per_ui - 1) / 2),
      unit_intervals_(total_samples / samples_per_ui),
      lowest_one_(static_cast<std::size_t>(samples_per_ui), std::numeric_limits<double>::infinity()),
      highest_zero_(static_cast<std::size_t>(samples_per_ui), -std::numeric_limits<double>::infinity()),
      windows_(samples_per_ui, centre, before_, samples_per_ui / 2, total_samples,
               [this](std::int64_t, const double* window) { add_ui(window); }) {}

void eye_openings::add_ui(const double* window) {
  // std::min and std::max keep their first argument against a NaN (a
  // window reaching past the measured part).
  std::vector<double>& edges = window[before_] > threshold_ ? lowest_one_ : highest_zero_;
  if (&edges == &lowest_one_) {
    for (std::size_t offset = 0; offset < edges.size(); ++offset)
      edges[offset] = std::min(edges[offset], window[offset]);
  } else {
    for (std::size_t offset = 0; offset < edges.size(); ++offset)
      edges[offset] = std::max(edges[offset], window[offset]);
  }
}

eye_measurement eye_openings::finish() {
  windows_.finish();
  auto opening = [&](int offset) {
    auto slot = static_cast<std::size_t>(before_ + offset);
    return lowest_one_[slot] - highest_zero_[slot];
  };
  auto open_run = [&](int direction, int limit) {
    int count = 0;
    for (int offset = direction; std::abs(offset) <= limit && opening(offset) > 0.0; offset += direction)
      ++count;
    return count;
  };
  eye_measurement eye;
  eye.unit_intervals = unit_intervals_;
  eye.threshold = threshold_;
  eye.centre_phase = centre_;
  bool both_levels = std::isfinite(opening(0));
  eye.lowest_one = both_levels ? lowest_one_[static_cast<std::size_t>(before_)] : threshold_;
  eye.highest_zero = both_levels ? highest_zero_[static_cast<std::size_t>(before_)] : threshold_;
  eye.eye_height = eye.lowest_one - eye.highest_zero;
  if (eye.eye_height > 0.0) {
    eye.open_before = open_run(-1, before_);
    eye.open_after = open_run(+1, a_ / 2);
    eye.eye_width_ui = static_cast<double>(eye.open_before + 1 + eye.open_after) / a_;
  }
  return eye;
}

std::int64_t measured_unit_intervals(std::int64_t total_samples, int samples_per_ui) {
  std::int64_t uis = std::max<std::int64_t>(total_samples, 0) / samples_per_ui;
  if (uis < 2)
    throw host_error(exit_code::bad_input,
                     "the waveform holds " + std::to_string(uis) +
                         " unit intervals after the ignored bits; an eye needs at least 2");
  return uis;
}

eye_measurement measure_eye(const std::vector<double>& wave, int samples_per_ui, std::int64_t first_sample) {
  const double* measured = wave.data() + first_sample;
  auto total = static_cast<std::int64_t>(wave.size()) - first_sample;
  measured_unit_intervals(total, samples_per_ui);
  auto count = static_cast<std::size_t>(total);
  waveform_statistics statistics;
  statistics.add(measured, count);
  centre_search search(samples_per_ui, statistics.mean(), total);
  search.add(measured, count);
  eye_openings openings(samples_per_ui, statistics.mean(), search.widest_phase(), total);
  openings.add(measured, count);
  return openings.finish();
}

}  // namespace tapline::host
