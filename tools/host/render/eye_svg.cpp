#include "tools/host/render/eye_svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "tools/host/render/svg_parts.h"

namespace tapline::host {

namespace {

constexpr int kColumns = kEyeColumns;
constexpr int kRows = kEyeRows;
constexpr double kCell = 2.0;  // SVG units per histogram cell
constexpr double kPlotWidth = kColumns * kCell;
constexpr double kPlotHeight = kRows * kCell;
constexpr double kMarginLeft = 70.0;
constexpr double kMarginTop = 70.0;
constexpr double kPanelWidth = kPlotWidth + 100.0;
constexpr double kPictureHeight = kMarginTop + kPlotHeight + 70.0;
constexpr int kColourLevels = 24;

using svg::format;
using svg::line;
using svg::number;
using svg::text_at;
using svg::tick_step;

// Dark blue for rare paths through yellow to red for the busiest.
std::string colour_of_level(int level) {
  return svg::ramp_colour(static_cast<double>(level) / (kColourLevels - 1));
}

// Rows of equal-coloured runs, so the picture stays small.
std::string density_rects(const std::vector<int>& counts, double x0, double y0) {
  std::string svg;
  int largest = counts.empty() ? 1 : *std::max_element(counts.begin(), counts.end());
  double scale = std::log1p(static_cast<double>(std::max(largest, 1)));
  auto count_at = [&](int column, int row) {
    return counts[static_cast<std::size_t>(row * kColumns + column)];
  };
  auto level_of = [&](int count) {
    if (count == 0) return -1;
    return std::min(kColourLevels - 1, static_cast<int>(std::log1p(count) / scale * kColourLevels));
  };
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns;) {
      int level = level_of(count_at(column, row));
      int end = column + 1;
      while (end < kColumns && level_of(count_at(end, row)) == level) ++end;
      if (level >= 0)
        svg += "<rect x=\"" + number(x0 + column * kCell) + "\" y=\"" + number(y0 + row * kCell) +
               "\" width=\"" + number((end - column) * kCell) + "\" height=\"" + number(kCell) +
               "\" fill=\"" + colour_of_level(level) + "\"/>";
      column = end;
    }
  }
  return svg + "\n";
}

struct voltage_span {
  double lowest, highest;
};

std::string axes(double x0, double y0, voltage_span span) {
  std::string svg = "<rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(kPlotWidth) +
                    "\" height=\"" + number(kPlotHeight) + "\" fill=\"none\" stroke=\"#333\"/>\n";
  for (int tick = -4; tick <= 4; ++tick) {
    double x = x0 + (tick + 4) / 8.0 * kPlotWidth;
    svg += line(x, y0, x, y0 + kPlotHeight, "stroke=\"#888\" stroke-opacity=\"0.35\" stroke-width=\"0.5\"");
    svg += line(x, y0 + kPlotHeight, x, y0 + kPlotHeight + 5, "stroke=\"#333\"");
    svg += text_at(x, y0 + kPlotHeight + 18, format("%.2f", tick / 4.0), "middle");
  }
  svg += text_at(x0 + kPlotWidth / 2, y0 + kPlotHeight + 38, "Time from eye centre (UI)", "middle");
  double step = tick_step(span.highest - span.lowest);
  for (double volts = std::ceil(span.lowest / step) * step; volts <= span.highest; volts += step) {
    double y = y0 + (span.highest - volts) / (span.highest - span.lowest) * kPlotHeight;
    svg += line(x0, y, x0 + kPlotWidth, y, "stroke=\"#888\" stroke-opacity=\"0.35\" stroke-width=\"0.5\"");
    svg += line(x0 - 5, y, x0, y, "stroke=\"#333\"");
    svg += text_at(x0 - 8, y + 4, format("%.3g", std::abs(volts) < step / 2 ? 0.0 : volts), "end");
  }
  svg += text_at(
      x0 - 50, y0 + kPlotHeight / 2, "Voltage (V)", "middle",
      (" transform=\"rotate(-90 " + number(x0 - 50) + " " + number(y0 + kPlotHeight / 2) + ")\"").c_str());
  return svg;
}

// Eye height as a vertical bar at the centre, eye width as a horizontal bar
// along the threshold, each labelled with its value.
std::string measurement_marks(const eye_measurement& eye, int samples_per_ui, double x0, double y0,
                              voltage_span span) {
  auto y_of = [&](double volts) {
    return y0 + (span.highest - volts) / (span.highest - span.lowest) * kPlotHeight;
  };
  auto x_of = [&](double ui) { return x0 + (ui + 1.0) / 2.0 * kPlotWidth; };
  const char* mark = "stroke=\"#fff\" stroke-width=\"1.6\"";
  // A dark halo keeps the labels readable over the traces.
  const char* label =
      " fill=\"#fff\" font-weight=\"bold\" stroke=\"#000\" stroke-width=\"3\" paint-order=\"stroke\"";
  if (!(eye.eye_height > 0.0))
    return text_at(x_of(0.0), y_of(eye.threshold) - 8, "eye closed", "middle", label);
  double a = samples_per_ui;
  double top = y_of(eye.lowest_one), bottom = y_of(eye.highest_zero);
  double left = x_of(-(eye.open_before + 0.5) / a), right = x_of((eye.open_after + 0.5) / a);
  double middle = y_of(eye.threshold);
  std::string svg = line(x_of(0.0), top, x_of(0.0), bottom, mark);
  svg += line(x_of(0.0) - 6, top, x_of(0.0) + 6, top, mark) +
         line(x_of(0.0) - 6, bottom, x_of(0.0) + 6, bottom, mark);
  svg += line(left, middle, right, middle, mark);
  svg += line(left, middle - 6, left, middle + 6, mark) + line(right, middle - 6, right, middle + 6, mark);
  svg += text_at(x_of(0.0) + 8, top + (middle - top) / 2, "EH " + format("%.3f V", eye.eye_height), "start",
                 label);
  svg += text_at(x_of(0.0) + 8, middle + 16, "EW " + format("%.2f UI", eye.eye_width_ui), "start", label);
  return svg;
}

std::string panel_svg(const eye_panel& panel, double offset_x) {
  voltage_span span{panel.lowest_v, panel.highest_v};
  double x0 = offset_x + kMarginLeft, y0 = kMarginTop;
  std::string svg = "<g>\n" + text_at(x0 + kPlotWidth / 2, y0 - 12, svg::escaped(panel.title), "middle",
                                      " font-weight=\"bold\"");
  svg += "<rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(kPlotWidth) +
         "\" height=\"" + number(kPlotHeight) + "\" fill=\"#0b0b1a\"/>\n";
  svg += density_rects(panel.density, x0, y0);
  svg += axes(x0, y0, span);
  for (const eye_measurement& eye : panel.eyes)
    svg += measurement_marks(eye, panel.samples_per_ui, x0, y0, span);
  return svg + "</g>\n";
}

}  // namespace

svg::picture eye_diagram_picture(const std::vector<eye_panel>& panels, const std::string& caption) {
  return svg::panels_in_a_row(panels.size(), kPanelWidth, kPictureHeight, caption,
                              [&](std::size_t i, double x) { return panel_svg(panels[i], x); });
}

}  // namespace tapline::host
