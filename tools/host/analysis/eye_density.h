#pragma once

#include <cstdint>
#include <vector>

#include "tools/host/analysis/eye_measure.h"
#include "tools/host/base/eye_figures.h"

namespace tapline::host {

// The voltage span of an eye diagram: the waveform's range around the
// threshold, with a margin.
struct voltage_range {
  double lowest, highest;
};
voltage_range eye_diagram_range(const waveform_statistics& statistics, double threshold);

// How often the traces pass through each cell of the eye diagram's grid (a
// persistence display), accumulated as the samples stream past: each UI's
// trace from one UI before its centre to one UI after it, linearly
// interpolated between samples. A long run draws every k-th UI only, at
// most kMostTraces in all: more would change the picture no more.
class eye_density final : public eye_sink {
 public:
  static constexpr eye_pass pass = eye_pass::openings;
  eye_density(int samples_per_ui, int centre, voltage_range range, std::int64_t total_samples);
  void add(const double* samples, std::size_t count) override { windows_.add(samples, count); }
  void finish() override { windows_.finish(); }
  // The counts, kEyeRows rows of kEyeColumns.
  const std::vector<int>& counts() const { return counts_; }

 private:
  void add_trace(std::int64_t ui, const double* window);
  void add_segment(int column, double from, double to);
  int row_of(double voltage) const;

  static constexpr std::int64_t kMostTraces = 20000;

  int a_;
  voltage_range range_;
  std::int64_t unit_intervals_;
  std::int64_t stride_;
  std::vector<int> counts_;
  ui_windows windows_;
};

}  // namespace tapline::host
