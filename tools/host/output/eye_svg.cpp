#include "tools/host/output/eye_svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "tools/host/output/host_error.h"
#include "tools/host/output/svg_parts.h"

namespace tapline::host {

namespace {

constexpr int kColumns = 220;  // across two UI
constexpr int kRows = 150;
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

// How often the traces pass through each cell: a persistence display.
class density_grid {
 public:
  density_grid(double lowest, double highest)
      : lowest_(lowest), highest_(highest), counts_(kColumns * kRows, 0) {}

  // Marks every row the trace crosses between the left and right edge of a column.
  void add_segment(int column, double from, double to) {
    int first = row_of(from);
    int last = row_of(to);
    if (first > last) std::swap(first, last);
    for (int row = std::max(first, 0); row <= std::min(last, kRows - 1); ++row)
      ++counts_[row * kColumns + column];
  }

  int count(int column, int row) const { return counts_[row * kColumns + column]; }
  int largest() const { return *std::max_element(counts_.begin(), counts_.end()); }

 private:
  // Rows outside the grid come out as -1 or kRows, and so does NaN.
  int row_of(double voltage) const {
    double row = std::floor((highest_ - voltage) / (highest_ - lowest_) * kRows);
    if (!(row >= 0.0)) return -1;
    return row >= kRows ? kRows : static_cast<int>(row);
  }

  double lowest_, highest_;
  std::vector<int> counts_;
};

// Linear interpolation of the waveform at a fractional sample index.
double sample_at(const std::vector<double>& wave, double index) {
  auto below = static_cast<std::size_t>(std::floor(index));
  double fraction = index - std::floor(index);
  if (below + 1 >= wave.size()) return wave.back();
  return wave[below] + fraction * (wave[below + 1] - wave[below]);
}

struct voltage_span {
  double lowest, highest;
};

voltage_span span_of(const eye_panel& panel) {
  const auto& wave = *panel.fold.wave;
  auto [low, high] = std::minmax_element(wave.begin() + panel.fold.first_sample, wave.end());
  double reach = std::max(*high - panel.eye.threshold, panel.eye.threshold - *low) * 1.1;
  if (!(reach > 0.0)) reach = 1.0;
  return {panel.eye.threshold - reach, panel.eye.threshold + reach};
}

density_grid trace_density(const eye_panel& panel, voltage_span span) {
  density_grid grid(span.lowest, span.highest);
  const auto& wave = *panel.fold.wave;
  double a = panel.fold.samples_per_ui;
  double column_ui = 2.0 / kColumns;
  for (std::int64_t ui = 1; ui + 1 < panel.eye.unit_intervals; ++ui) {
    double centre = static_cast<double>(panel.fold.first_sample + ui * panel.fold.samples_per_ui +
                                        panel.eye.centre_phase);
    for (int column = 0; column < kColumns; ++column) {
      double left_ui = -1.0 + column * column_ui;
      grid.add_segment(column, sample_at(wave, centre + left_ui * a),
                       sample_at(wave, centre + (left_ui + column_ui) * a));
    }
  }
  return grid;
}

// Dark blue for rare paths through yellow to red for the busiest.
std::string colour_of_level(int level) {
  return svg::ramp_colour(static_cast<double>(level) / (kColourLevels - 1));
}

// Rows of equal-coloured runs, so the picture stays small.
std::string density_rects(const density_grid& grid, double x0, double y0) {
  std::string svg;
  double scale = std::log1p(static_cast<double>(std::max(grid.largest(), 1)));
  auto level_of = [&](int count) {
    if (count == 0) return -1;
    return std::min(kColourLevels - 1, static_cast<int>(std::log1p(count) / scale * kColourLevels));
  };
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns;) {
      int level = level_of(grid.count(column, row));
      int end = column + 1;
      while (end < kColumns && level_of(grid.count(end, row)) == level) ++end;
      if (level >= 0)
        svg += "<rect x=\"" + number(x0 + column * kCell) + "\" y=\"" + number(y0 + row * kCell) +
               "\" width=\"" + number((end - column) * kCell) + "\" height=\"" + number(kCell) +
               "\" fill=\"" + colour_of_level(level) + "\"/>";
      column = end;
    }
  }
  return svg + "\n";
}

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
std::string measurement_marks(const eye_panel& panel, double x0, double y0, voltage_span span) {
  auto y_of = [&](double volts) {
    return y0 + (span.highest - volts) / (span.highest - span.lowest) * kPlotHeight;
  };
  auto x_of = [&](double ui) { return x0 + (ui + 1.0) / 2.0 * kPlotWidth; };
  const eye_measurement& eye = panel.eye;
  const char* mark = "stroke=\"#fff\" stroke-width=\"1.6\"";
  // A dark halo keeps the labels readable over the traces.
  const char* label =
      " fill=\"#fff\" font-weight=\"bold\" stroke=\"#000\" stroke-width=\"3\" paint-order=\"stroke\"";
  if (!(eye.eye_height > 0.0))
    return text_at(x_of(0.0), y_of(eye.threshold) - 8, "eye closed", "middle", label);
  double a = panel.fold.samples_per_ui;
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
  voltage_span span = span_of(panel);
  double x0 = offset_x + kMarginLeft, y0 = kMarginTop;
  std::string svg =
      "<g>\n" + text_at(x0 + kPlotWidth / 2, y0 - 12, panel.title, "middle", " font-weight=\"bold\"");
  svg += "<rect x=\"" + number(x0) + "\" y=\"" + number(y0) + "\" width=\"" + number(kPlotWidth) +
         "\" height=\"" + number(kPlotHeight) + "\" fill=\"#0b0b1a\"/>\n";
  svg += density_rects(trace_density(panel, span), x0, y0);
  svg += axes(x0, y0, span);
  svg += measurement_marks(panel, x0, y0, span);
  return svg + "</g>\n";
}

}  // namespace

std::string eye_diagram_svg(const std::vector<eye_panel>& panels, const std::string& caption) {
  double width = kPanelWidth * static_cast<double>(panels.size()) + 20.0;
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
      number(width) + "\" height=\"" + number(kPictureHeight) + "\" viewBox=\"0 0 " + number(width) + " " +
      number(kPictureHeight) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  svg += text_at(width / 2, 26, caption, "middle", " font-size=\"15\" font-weight=\"bold\"");
  for (std::size_t i = 0; i < panels.size(); ++i)
    svg += panel_svg(panels[i], 10.0 + kPanelWidth * static_cast<double>(i));
  return svg + "</svg>\n";
}

void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) throw host_error(exit_code::output_failed, "cannot write '" + path + "'");
}

}  // namespace tapline::host
