#include "tools/host/analysis/eye_density.h"

#include <algorithm>
#include <cmath>

namespace tapline::host {

voltage_range eye_diagram_range(const waveform_statistics& statistics, double threshold) {
  double reach = std::max(statistics.highest() - threshold, threshold - statistics.lowest()) * 1.1;
  if (!(reach > 0.0)) reach = 1.0;
  return {threshold - reach, threshold + reach};
}

// The window holds one UI and a sample on either side of the centre, so
// that every column's ends interpolate between two samples.
eye_density::eye_density(int samples_per_ui, int centre, voltage_range range, std::int64_t total_samples)
    : a_(samples_per_ui),
      range_(range),
      unit_intervals_(total_samples / samples_per_ui),
      stride_((unit_intervals_ + kMostTraces - 1) / kMostTraces),
      counts_(static_cast<std::size_t>(kEyeColumns * kEyeRows), 0),
      windows_(samples_per_ui, centre, samples_per_ui + 1, samples_per_ui + 1, total_samples,
               [this](std::int64_t ui, const double* window) { add_trace(ui, window); }) {}

// The first and last UIs lack a neighbour on one side.
void eye_density::add_trace(std::int64_t ui, const double* window) {
  if (ui < 1 || ui + 1 >= unit_intervals_ || ui % stride_ != 0) return;
  double centre = a_ + 1;
  auto sample_at = [&](double index) {
    double below = std::floor(index);
    const double* left = window + static_cast<std::ptrdiff_t>(below);
    return left[0] + (index - below) * (left[1] - left[0]);
  };
  double column_ui = 2.0 / kEyeColumns;
  for (int column = 0; column < kEyeColumns; ++column) {
    double left_ui = -1.0 + column * column_ui;
    add_segment(column, sample_at(centre + left_ui * a_), sample_at(centre + (left_ui + column_ui) * a_));
  }
}

// Marks every row the trace crosses between the left and right edge of a column.
void eye_density::add_segment(int column, double from, double to) {
  int first = row_of(from);
  int last = row_of(to);
  if (first > last) std::swap(first, last);
  for (int row = std::max(first, 0); row <= std::min(last, kEyeRows - 1); ++row)
    ++counts_[static_cast<std::size_t>(row * kEyeColumns + column)];
}

// Rows outside the grid come out as -1 or kEyeRows, and so does NaN.
int eye_density::row_of(double voltage) const {
  double row = std::floor((range_.highest - voltage) / (range_.highest - range_.lowest) * kEyeRows);
  if (!(row >= 0.0)) return -1;
  return row >= kEyeRows ? kEyeRows : static_cast<int>(row);
}

}  // namespace tapline::host
