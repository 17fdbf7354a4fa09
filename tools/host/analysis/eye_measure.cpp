#include "tools/host/analysis/eye_measure.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/host/output/host_error.h"

namespace tapline::host {

void waveform_statistics::add(const double* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    sum_ += samples[i];
    lowest_ = std::min(lowest_, samples[i]);
    highest_ = std::max(highest_, samples[i]);
  }
  count_ += static_cast<std::int64_t>(count);
}

centre_search::centre_search(int samples_per_ui, double threshold, std::int64_t total_samples)
    : a_(samples_per_ui),
      threshold_(threshold),
      whole_ui_samples_(total_samples / samples_per_ui * samples_per_ui),
      spread_(static_cast<std::size_t>(samples_per_ui), 0.0) {}

void centre_search::add(const double* samples, std::size_t count) {
  auto usable = static_cast<std::size_t>(std::clamp<std::int64_t>(whole_ui_samples_ - seen_, 0, static_cast<std::int64_t>(count)));
  auto phase = static_cast<std::size_t>(seen_ % a_);
  for (std::size_t i = 0; i < usable; ++i) {
    spread_[phase] += std::abs(samples[i] - threshold_);
    if (++phase == spread_.size()) phase = 0;
  }
  seen_ += static_cast<std::int64_t>(count);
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
  buffer_.insert(buffer_.end(), samples, samples + count);
  visit_ready(false);
}

void ui_windows::finish() { visit_ready(true); }

void ui_windows::visit_ready(bool at_end) {
  std::int64_t buffered_end = buffer_start_ + static_cast<std::int64_t>(buffer_.size());
  auto length = static_cast<std::int64_t>(window_.size());
  for (; next_ui_ < unit_intervals_; ++next_ui_) {
    std::int64_t start = window_start(next_ui_);
    if (!(at_end || start + length <= buffered_end || buffered_end >= total_)) break;
    if (start >= buffer_start_ && start + length <= std::min(buffered_end, total_)) {
      visit_(next_ui_, buffer_.data() + (start - buffer_start_));
      continue;
    }
    for (std::int64_t i = 0; i < length; ++i) {
      std::int64_t index = start + i;
      bool inside = index >= 0 && index < buffered_end && index < total_;
      window_[static_cast<std::size_t>(i)] =
          inside ? buffer_[static_cast<std::size_t>(index - buffer_start_)] : std::nan("");
    }
    visit_(next_ui_, window_.data());
  }
  // Samples before the next window are done with.
  std::int64_t keep_from = std::clamp(window_start(next_ui_), buffer_start_, buffered_end);
  buffer_.erase(buffer_.begin(), buffer_.begin() + (keep_from - buffer_start_));
  buffer_start_ = keep_from;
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
  bool one = window[before_] > threshold_;
  for (std::size_t offset = 0; offset < lowest_one_.size(); ++offset) {
    double sample = window[offset];
    if (std::isnan(sample)) continue;
    if (one) {
      lowest_one_[offset] = std::min(lowest_one_[offset], sample);
    } else {
      highest_zero_[offset] = std::max(highest_zero_[offset], sample);
    }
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
    throw host_error(exit_code::bad_input, "the waveform holds " + std::to_string(uis) +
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
