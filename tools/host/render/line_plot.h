#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/render/svg_parts.h"

namespace tapline::host {

// A dot on a curve, with a small label beside it (none when empty).
struct plot_point {
  double x = 0.0;
  double y = 0.0;
  std::string label;
};

// One named line through (x[i], y[i]); points a log axis cannot show, or
// that are not finite, break the line.
struct plot_curve {
  std::string name;  // in the legend; unnamed curves stay out of it
  std::vector<double> x;
  std::vector<double> y;
  std::vector<plot_point> points;
};

// A vertical line across the plot at x, its label above the frame.
struct plot_marker {
  double x = 0.0;
  std::string label;
};

struct plot_range {
  double lowest = 0.0;
  double highest = 0.0;
};

// Plain text throughout: the picture escapes it.
struct line_plot {
  std::string title;
  std::string x_label;  // with units, e.g. "Frequency (GHz)"
  std::string y_label;
  bool log_y = false;                 // decades on the y axis
  std::optional<plot_range> x_range;  // else the curves' extent
  std::optional<plot_range> y_range;  // else the shown points' extent, padded
  std::vector<plot_curve> curves;
  std::vector<plot_marker> markers;
  double width = 800.0;
  double height = 420.0;
};

// The plot as a picture: a framed area with round ticks and a light grid,
// labelled axes, the curves in distinct colours clipped to the frame, their
// dots, the markers and a legend in the top right corner.
svg::picture line_plot_picture(const line_plot& plot);

}  // namespace tapline::host
