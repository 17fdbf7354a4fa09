#include "tools/host/render/line_plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tapline::host {

namespace {

using svg::escaped;
using svg::format;
using svg::line;
using svg::number;
using svg::text_at;

constexpr double kMarginLeft = 76.0;
constexpr double kMarginRight = 24.0;
constexpr double kMarginTop = 58.0;
constexpr double kMarginBottom = 56.0;
constexpr double kLegendRow = 18.0;
constexpr double kCharWidth = 6.8;       // a rough width of one 12 px sans-serif character
constexpr double kLabelCharWidth = 6.2;  // and of one 11 px character, for the dots' labels
constexpr double kLabelRow = 14.0;
constexpr const char* kGrid = "stroke=\"#888\" stroke-opacity=\"0.35\" stroke-width=\"0.5\"";
constexpr const char* kHalo = " font-size=\"11\" stroke=\"#fff\" stroke-width=\"3\" paint-order=\"stroke\"";
constexpr std::array<const char*, 5> kPalette{"#1f5fa8", "#c0392b", "#2e8b57", "#8e44ad", "#d68910"};

const char* colour_of(std::size_t curve) { return kPalette[curve % kPalette.size()]; }

// The plot's data ranges (log10 of y on a log axis) and the frame they fill.
struct axes {
  double left, top, width, height;
  plot_range x, y;
  bool log_y;
  double x_of(double value) const { return left + (value - x.lowest) / (x.highest - x.lowest) * width; }
  double y_of(double value) const {
    double shown = log_y ? std::log10(value) : value;
    return top + (y.highest - shown) / (y.highest - y.lowest) * height;
  }
  bool holds_x(double value) const { return value >= x.lowest && value <= x.highest; }
};

bool drawable(double x, double y, bool log_y) {
  return std::isfinite(x) && std::isfinite(y) && (!log_y || y > 0);
}

// A range of zero width would divide by zero; widen it around its value.
plot_range widened(plot_range range, double half) {
  if (range.highest > range.lowest) return range;
  return {range.lowest - half, range.highest + half};
}

plot_range extent_of_x(const line_plot& plot) {
  plot_range range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const plot_curve& curve : plot.curves)
    for (double x : curve.x)
      if (std::isfinite(x)) range = {std::min(range.lowest, x), std::max(range.highest, x)};
  if (range.lowest > range.highest) return {0.0, 1.0};
  return widened(range, 0.5);
}

// The y values of the points within the x range: padded by a twentieth on a
// linear axis, out to whole decades on a log axis.
plot_range extent_of_y(const line_plot& plot, plot_range x) {
  plot_range range{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (const plot_curve& curve : plot.curves)
    for (std::size_t i = 0; i < std::min(curve.x.size(), curve.y.size()); ++i) {
      if (!drawable(curve.x[i], curve.y[i], plot.log_y) || curve.x[i] < x.lowest || curve.x[i] > x.highest)
        continue;
      double shown = plot.log_y ? std::log10(curve.y[i]) : curve.y[i];
      range = {std::min(range.lowest, shown), std::max(range.highest, shown)};
    }
  if (range.lowest > range.highest) return {0.0, 1.0};
  if (plot.log_y) return widened({std::floor(range.lowest), std::ceil(range.highest)}, 1.0);
  double pad = (range.highest - range.lowest) / 20.0;
  return widened({range.lowest - pad, range.highest + pad}, 1.0);
}

axes axes_of(const line_plot& plot) {
  plot_range x = plot.x_range.value_or(extent_of_x(plot));
  plot_range y = !plot.y_range ? extent_of_y(plot, x)
                 : plot.log_y
                     ? plot_range{std::log10(plot.y_range->lowest), std::log10(plot.y_range->highest)}
                     : *plot.y_range;
  return {kMarginLeft,
          kMarginTop,
          plot.width - kMarginLeft - kMarginRight,
          plot.height - kMarginTop - kMarginBottom,
          widened(x, 0.5),
          widened(y, 1.0),
          plot.log_y};
}

// Round values across a span, with the label each shows.
std::vector<std::pair<double, std::string>> linear_ticks(plot_range range) {
  std::vector<std::pair<double, std::string>> ticks;
  double step = svg::tick_step(range.highest - range.lowest);
  for (double v = std::ceil(range.lowest / step) * step; v <= range.highest + step * 1e-9; v += step)
    ticks.emplace_back(v, format("%.4g", std::abs(v) < step * 1e-6 ? 0.0 : v));
  return ticks;
}

std::string decade_label(double decade) {
  if (std::abs(decade) <= 2.0) return format("%g", std::pow(10.0, decade));
  return format("1e%.0f", decade);
}

// Whole decades: every one when few, else every 2, 3 (as BER axes use), 5 or
// 10 of them, whichever first gives at most eight ticks.
std::vector<std::pair<double, std::string>> log_ticks(plot_range decades) {
  std::vector<std::pair<double, std::string>> ticks;
  double step = 10.0;
  for (double candidate : {1.0, 2.0, 3.0, 5.0})
    if ((decades.highest - decades.lowest) / candidate <= 8.0) {
      step = candidate;
      break;
    }
  for (double d = std::ceil(decades.lowest / step) * step; d <= decades.highest + 1e-9; d += step)
    ticks.emplace_back(std::pow(10.0, d), decade_label(d));
  return ticks;
}

std::string frame_and_axes(const line_plot& plot, const axes& a) {
  double bottom = a.top + a.height;
  std::string svg;
  for (const auto& [x, label] : linear_ticks(a.x)) {
    double at = a.x_of(x);
    svg += line(at, a.top, at, bottom, kGrid) + line(at, bottom, at, bottom + 5, "stroke=\"#333\"");
    svg += text_at(at, bottom + 18, label, "middle");
  }
  for (const auto& [y, label] : a.log_y ? log_ticks(a.y) : linear_ticks(a.y)) {
    double at = a.y_of(y);
    svg +=
        line(a.left, at, a.left + a.width, at, kGrid) + line(a.left - 5, at, a.left, at, "stroke=\"#333\"");
    svg += text_at(a.left - 8, at + 4, label, "end");
  }
  svg += svg::rect(a.left, a.top, a.width, a.height, "fill=\"none\" stroke=\"#333\"");
  svg += text_at(a.left + a.width / 2, bottom + 40, escaped(plot.x_label), "middle");
  return svg + svg::rotated_text(a.left - 56, a.top + a.height / 2, escaped(plot.y_label));
}

// The curve as polylines, one for each run of drawable points.
std::string curve_lines(const plot_curve& curve, const axes& a, const char* colour) {
  std::string style = "stroke=\"" + std::string(colour) + "\" stroke-width=\"1.6\" stroke-linejoin=\"round\"";
  std::string svg;
  std::vector<std::pair<double, double>> run;
  for (std::size_t i = 0; i <= std::min(curve.x.size(), curve.y.size()); ++i) {
    bool last = i == std::min(curve.x.size(), curve.y.size());
    if (!last && drawable(curve.x[i], curve.y[i], a.log_y)) {
      run.emplace_back(a.x_of(curve.x[i]), a.y_of(curve.y[i]));
      continue;
    }
    if (run.size() > 1) svg += svg::polyline(run, style);
    run.clear();
  }
  return svg;
}

// A nested <svg> viewport clips the lines to the frame without an id, so
// many plots can share one page.
std::string clipped_curves(const line_plot& plot, const axes& a) {
  std::string svg = "<svg x=\"" + number(a.left) + "\" y=\"" + number(a.top) + "\" width=\"" +
                    number(a.width) + "\" height=\"" + number(a.height) + "\" viewBox=\"" + number(a.left) +
                    " " + number(a.top) + " " + number(a.width) + " " + number(a.height) + "\">\n";
  for (std::size_t c = 0; c < plot.curves.size(); ++c) svg += curve_lines(plot.curves[c], a, colour_of(c));
  return svg + "</svg>\n";
}

// The box a dot's label takes, to keep labels from covering each other.
struct label_box {
  double left, right, top, bottom;
  bool overlaps(const label_box& other) const {
    return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
  }
};

// Labels go right of their dot, or left of it in the right fifth of the
// frame, and step down below any label already there.
std::string dot_label(const std::string& text, double x, double y, const axes& a,
                      std::vector<label_box>& placed) {
  bool near_right = x > a.left + 0.8 * a.width;
  double width = kLabelCharWidth * static_cast<double>(text.size());
  double left = near_right ? x - 7 - width : x + 7;
  label_box box{left, left + width, y - 18, y - 5};
  while (std::any_of(placed.begin(), placed.end(), [&](const label_box& b) { return b.overlaps(box); }))
    box = {box.left, box.right, box.top + kLabelRow, box.bottom + kLabelRow};
  placed.push_back(box);
  return text_at(near_right ? x - 7 : x + 7, box.bottom - 2, escaped(text), near_right ? "end" : "start",
                 kHalo);
}

std::string dots(const plot_curve& curve, const axes& a, const char* colour, std::vector<label_box>& placed) {
  std::string svg;
  for (const plot_point& point : curve.points) {
    if (!drawable(point.x, point.y, a.log_y) || !a.holds_x(point.x)) continue;
    double x = a.x_of(point.x), y = a.y_of(point.y);
    if (y < a.top || y > a.top + a.height) continue;
    svg += "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"3\" fill=\"" + colour +
           "\" stroke=\"#fff\" stroke-width=\"0.8\"/>\n";
    if (!point.label.empty()) svg += dot_label(point.label, x, y, a, placed);
  }
  return svg;
}

std::string markers(const line_plot& plot, const axes& a) {
  std::string svg;
  for (const plot_marker& marker : plot.markers) {
    if (!a.holds_x(marker.x)) continue;
    double x = a.x_of(marker.x);
    svg += line(x, a.top, x, a.top + a.height, "stroke=\"#555\" stroke-width=\"1\" stroke-dasharray=\"5 3\"");
    svg += text_at(x, a.top - 8, escaped(marker.label), "middle", " font-size=\"11\" fill=\"#333\"");
  }
  return svg;
}

std::string legend(const line_plot& plot, const axes& a) {
  std::size_t longest = 0, named = 0;
  for (const plot_curve& curve : plot.curves)
    if (!curve.name.empty()) longest = std::max(longest, curve.name.size()), ++named;
  if (named == 0) return "";
  double width = 44.0 + kCharWidth * static_cast<double>(longest);
  double x = a.left + a.width - width - 8, y = a.top + 8;
  std::string svg = svg::rect(x, y, width, kLegendRow * static_cast<double>(named) + 8,
                              "fill=\"#fff\" fill-opacity=\"0.9\" stroke=\"#bbb\"");
  double row = y + 4 + kLegendRow / 2;
  for (std::size_t c = 0; c < plot.curves.size(); ++c) {
    if (plot.curves[c].name.empty()) continue;
    svg += line(x + 8, row, x + 30, row,
                ("stroke=\"" + std::string(colour_of(c)) + "\" stroke-width=\"2\"").c_str());
    svg += text_at(x + 36, row + 4, escaped(plot.curves[c].name), "start");
    row += kLegendRow;
  }
  return svg;
}

}  // namespace

svg::picture line_plot_picture(const line_plot& plot) {
  axes a = axes_of(plot);
  std::string body = frame_and_axes(plot, a) + clipped_curves(plot, a) + markers(plot, a);
  std::vector<label_box> placed;
  for (std::size_t c = 0; c < plot.curves.size(); ++c) body += dots(plot.curves[c], a, colour_of(c), placed);
  return svg::captioned(escaped(plot.title), body + legend(plot, a), plot.width, plot.height);
}

}  // namespace tapline::host
