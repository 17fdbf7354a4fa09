#include "tools/host/render/statistical_eye_svg.h"

#include <algorithm>
#include <cmath>

#include "tools/host/base/number_text.h"
#include "tools/host/render/svg_parts.h"

namespace tapline::host {

namespace {

using svg::format;
using svg::line;
using svg::number;
using svg::text_at;

constexpr double kLowestDecade = -18.0;  // the BER axes and the colour scale end at 1e-18
constexpr int kColourSteps = 36;         // half a decade each, so equal cells merge into runs
constexpr double kMapWidth = 320.0;
constexpr double kMapHeight = 300.0;
constexpr double kSideWidth = 170.0;  // the vertical bathtub
constexpr double kTubHeight = 150.0;  // the bathtub over phase
constexpr double kGap = 60.0;
constexpr double kMarginLeft = 70.0;
constexpr double kMarginTop = 70.0;
constexpr double kPanelWidth = kMarginLeft + kMapWidth + kGap + kSideWidth + 50.0;
constexpr double kPictureHeight = kMarginTop + kMapHeight + kGap + kTubHeight + 120.0;
constexpr const char* kGrid = "stroke=\"#888\" stroke-opacity=\"0.35\" stroke-width=\"0.5\"";
constexpr const char* kHalo =
    " fill=\"#fff\" font-weight=\"bold\" stroke=\"#000\" stroke-width=\"3\" paint-order=\"stroke\"";

// The eyes a panel draws: PAM4's three, or the NRZ eye itself.
std::vector<const statistical_eye*> eyes_of(const statistical_eye& eye) {
  if (eye.eyes.empty()) return {&eye};
  std::vector<const statistical_eye*> eyes;
  for (const statistical_eye& each : eye.eyes) eyes.push_back(&each);
  return eyes;
}

struct frame {
  double x, y, width, height;
};

// The map's axes: phase across, half a sample beyond the first and last
// phase so that every phase's cell is whole; voltage up.
struct map_axes {
  frame area;
  double lowest_ui, highest_ui;
  double lowest_v, highest_v;
  double x_of(double phase_ui) const {
    return area.x + (phase_ui - lowest_ui) / (highest_ui - lowest_ui) * area.width;
  }
  double y_of(double v) const { return area.y + (highest_v - v) / (highest_v - lowest_v) * area.height; }
};

// Where a BER falls on a log axis from 1 (fraction 1) down to 1e-18 (fraction 0).
double ber_fraction(double log10_ber) {
  return (std::clamp(log10_ber, kLowestDecade, 0.0) - kLowestDecade) / -kLowestDecade;
}

std::string ber_label(double ber) {
  double decade = std::round(std::log10(ber));
  if (std::abs(ber / std::pow(10.0, decade) - 1.0) < 1e-9) return format("1e%.0f", decade);
  return format("%.2g", ber);
}

std::string rect(double x, double y, double width, double height, const std::string& style) {
  return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" " + style + "/>";
}

std::string polyline(const std::vector<std::pair<double, double>>& points, const char* style) {
  std::string svg = "<polyline points=\"";
  for (const auto& [x, y] : points) svg += number(x) + "," + number(y) + " ";
  return svg + "\" fill=\"none\" " + style + "/>\n";
}

int colour_step(double log10_ber) {
  return std::min(kColourSteps - 1, static_cast<int>(ber_fraction(log10_ber) * kColourSteps));
}

std::string step_colour(int step) { return svg::ramp_colour((step + 0.5) / kColourSteps); }

// One cell per phase and voltage row, equal neighbours in a row merged.
std::string map_cells(const ber_map& map, const map_axes& axes) {
  std::size_t phases = map.phase_ui.size(), rows = map.voltage_v.size();
  double half_column = 0.5 / static_cast<double>(phases);
  double half_row = 0.5 * (map.voltage_v[1] - map.voltage_v[0]);
  const frame& f = axes.area;
  std::string svg;
  for (std::size_t r = 0; r < rows; ++r) {
    double top = std::max(f.y, axes.y_of(map.voltage_v[r] + half_row));
    double bottom = std::min(f.y + f.height, axes.y_of(map.voltage_v[r] - half_row));
    for (std::size_t column = 0; column < phases;) {
      int step = colour_step(map.at(r, column));
      std::size_t end = column + 1;
      while (end < phases && colour_step(map.at(r, end)) == step) ++end;
      double left = std::max(f.x, axes.x_of(map.phase_ui[column] - half_column));
      double right = std::min(f.x + f.width, axes.x_of(map.phase_ui[end - 1] + half_column));
      svg += rect(left, top, right - left, bottom - top, "fill=\"" + step_colour(step) + "\"");
      column = end;
    }
  }
  return svg + "\n";
}

// The runs of phases where a contour is open (upper edge above lower).
std::vector<std::pair<std::size_t, std::size_t>> open_runs(const ber_contour& contour) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t n = contour.phase_ui.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!(contour.upper_v[i] > contour.lower_v[i])) continue;
    std::size_t last = i;
    while (last + 1 < n && contour.upper_v[last + 1] > contour.lower_v[last + 1]) ++last;
    runs.emplace_back(i, last);
    i = last;
  }
  return runs;
}

// Where the edges cross between an open phase and its shut neighbour, by
// linear interpolation of the opening.
std::pair<double, double> crossing(const ber_contour& c, std::size_t open, std::size_t shut,
                                   const map_axes& axes) {
  double o1 = c.upper_v[open] - c.lower_v[open], o2 = c.upper_v[shut] - c.lower_v[shut];
  double t = o1 / (o1 - o2);
  auto mid = [&](std::size_t i) { return 0.5 * (c.upper_v[i] + c.lower_v[i]); };
  return {axes.x_of(c.phase_ui[open] + t * (c.phase_ui[shut] - c.phase_ui[open])),
          axes.y_of(mid(open) + t * (mid(shut) - mid(open)))};
}

// A run as one closed line: the upper edge left to right, the lower edge back.
std::vector<std::pair<double, double>> contour_loop(const ber_contour& c, std::size_t first, std::size_t last,
                                                    const map_axes& axes) {
  std::vector<std::pair<double, double>> points;
  if (first > 0) points.push_back(crossing(c, first, first - 1, axes));
  for (std::size_t i = first; i <= last; ++i)
    points.emplace_back(axes.x_of(c.phase_ui[i]), axes.y_of(c.upper_v[i]));
  if (last + 1 < c.phase_ui.size()) points.push_back(crossing(c, last, last + 1, axes));
  for (std::size_t i = last + 1; i-- > first;)
    points.emplace_back(axes.x_of(c.phase_ui[i]), axes.y_of(c.lower_v[i]));
  points.push_back(points.front());
  return points;
}

// Each contour's label sits on its upper edge, staggered along the run so
// that neighbouring labels do not overlap.
std::string eye_contours(const statistical_eye& eye, const map_axes& axes) {
  std::string svg;
  for (std::size_t n = 0; n < eye.contours.size(); ++n) {
    const ber_contour& c = eye.contours[n];
    bool target = std::abs(c.ber - eye.ber) <= 1e-9 * eye.ber;
    auto runs = open_runs(c);
    for (const auto& [first, last] : runs)
      svg += polyline(contour_loop(c, first, last, axes),
                      target ? "stroke=\"#fff\" stroke-width=\"2\"" : "stroke=\"#fff\" stroke-width=\"0.8\"");
    if (runs.empty()) continue;
    auto longest = *std::max_element(runs.begin(), runs.end(), [](const auto& x, const auto& y) {
      return x.second - x.first < y.second - y.first;
    });
    std::size_t at = longest.first + (longest.second - longest.first) * (n + 1) / (eye.contours.size() + 1);
    svg +=
        text_at(axes.x_of(c.phase_ui[at]), axes.y_of(c.upper_v[at]) - 3, ber_label(c.ber), "middle",
                " font-size=\"9\" fill=\"#fff\" stroke=\"#000\" stroke-width=\"2\" paint-order=\"stroke\"");
  }
  return svg;
}

// Eye height as a bar at the best phase, eye width as a bar along the threshold.
std::string eye_marks(const statistical_eye& eye, const map_axes& axes) {
  double threshold = eye.threshold_v;
  if (!(eye.eye_height > 0.0))
    return text_at(axes.x_of(0.0), axes.y_of(threshold), "eye closed", "middle", kHalo);
  const ber_contour& c = *std::find_if(eye.contours.begin(), eye.contours.end(), [&](const ber_contour& x) {
    return std::abs(x.ber - eye.ber) <= 1e-9 * eye.ber;
  });
  auto best = static_cast<std::size_t>(eye.best_phase_index + eye.samples_per_ui / 2);
  double x = axes.x_of(eye.best_phase_ui), top = axes.y_of(c.upper_v[best]),
         bottom = axes.y_of(c.lower_v[best]);
  const char* mark = "stroke=\"#fff\" stroke-width=\"1.6\" stroke-dasharray=\"4 2\"";
  std::string svg = line(x, top, x, bottom, mark);
  double from = 0.0, to = 0.0;  // the open run's phases, half a sample beyond its ends
  for (std::size_t i = best; i < eye.opening_v.size() && eye.opening_v[i] > 0.0; ++i) to = eye.phase_ui[i];
  for (std::size_t i = best + 1; i-- > 0 && eye.opening_v[i] > 0.0;) from = eye.phase_ui[i];
  double half_sample = 0.5 / eye.samples_per_ui;
  return svg + line(axes.x_of(from - half_sample), axes.y_of(threshold), axes.x_of(to + half_sample),
                    axes.y_of(threshold), mark);
}

// Every eye's contours and marks.
std::string contours_and_marks(const statistical_eye& eye, const map_axes& axes) {
  std::string svg;
  for (const statistical_eye* each : eyes_of(eye)) svg += eye_contours(*each, axes) + eye_marks(*each, axes);
  return svg;
}

// Quarter-UI ticks under a frame that shares the map's phase axis.
std::string phase_ticks(const map_axes& axes, const frame& f) {
  std::string svg;
  for (int tick = -2; tick <= 2; ++tick) {
    if (tick / 4.0 < axes.lowest_ui - 1e-9 || tick / 4.0 > axes.highest_ui + 1e-9) continue;
    double x = axes.x_of(tick / 4.0);
    svg += line(x, f.y, x, f.y + f.height, kGrid) +
           line(x, f.y + f.height, x, f.y + f.height + 5, "stroke=\"#333\"");
    svg += text_at(x, f.y + f.height + 18, format("%.2f", tick / 4.0), "middle");
  }
  return svg +
         text_at(f.x + f.width / 2, f.y + f.height + 36, "Sampling phase from the pulse peak (UI)", "middle");
}

std::string rotated_label(double x, double y, const std::string& text) {
  return text_at(x, y, text, "middle",
                 (" transform=\"rotate(-90 " + number(x) + " " + number(y) + ")\"").c_str());
}

std::string voltage_ticks(const map_axes& axes) {
  const frame& f = axes.area;
  std::string svg;
  double step = svg::tick_step(axes.highest_v - axes.lowest_v);
  for (double v = std::ceil(axes.lowest_v / step) * step; v <= axes.highest_v; v += step) {
    double y = axes.y_of(v);
    svg += line(f.x, y, f.x + f.width, y, kGrid) + line(f.x - 5, y, f.x, y, "stroke=\"#333\"");
    svg += text_at(f.x - 8, y + 4, format("%.3g", std::abs(v) < step / 2 ? 0.0 : v), "end");
  }
  return svg + rotated_label(f.x - 50, f.y + f.height / 2, "Threshold (V)");
}

// Decade ticks every three decades, 1 to 1e-18; across or up the frame.
std::string ber_ticks(const frame& f, bool across) {
  std::string svg;
  for (double decade = 0.0; decade >= kLowestDecade; decade -= 3.0) {
    double fraction = ber_fraction(decade);
    std::string label = decade == 0.0 ? "1" : format("1e%.0f", decade);
    if (across) {  // labels every six decades, so they fit side by side
      double x = f.x + fraction * f.width;
      svg += line(x, f.y, x, f.y + f.height, kGrid);
      if (std::fmod(decade, 6.0) == 0.0) svg += text_at(x, f.y + f.height + 18, label, "middle");
    } else {
      double y = f.y + (1.0 - fraction) * f.height;
      svg += line(f.x, y, f.x + f.width, y, kGrid) + text_at(f.x - 8, y + 4, label, "end");
    }
  }
  return svg;
}

std::string outline(const frame& f) {
  return rect(f.x, f.y, f.width, f.height, "fill=\"none\" stroke=\"#333\"") + "\n";
}

// One bathtub curve per eye: the lower, middle and upper eye of PAM4 in
// three colours, NRZ's one eye in the first.
const char* bathtub_style(std::size_t eye) {
  static const char* const kStyles[] = {"stroke=\"#c0392b\" stroke-width=\"1.5\"",
                                        "stroke=\"#2471a3\" stroke-width=\"1.5\"",
                                        "stroke=\"#1e8449\" stroke-width=\"1.5\""};
  return kStyles[eye % 3];
}

// BER against phase at each eye's threshold, beneath the map.
std::string phase_bathtub_plot(const statistical_eye& eye, const map_axes& axes, const frame& f) {
  std::string svg = outline(f) + ber_ticks(f, false) + phase_ticks(axes, f);
  std::vector<const statistical_eye*> eyes = eyes_of(eye);
  svg +=
      rotated_label(f.x - 50, f.y + f.height / 2, eyes.size() > 1 ? "BER at each threshold" : "BER at 0 V");
  for (std::size_t n = 0; n < eyes.size(); ++n) {
    const phase_bathtub& tub = eyes[n]->bathtub;
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < tub.phase_ui.size(); ++i)
      points.emplace_back(axes.x_of(tub.phase_ui[i]),
                          f.y + (1.0 - ber_fraction(std::log10(tub.ber[i]))) * f.height);
    svg += polyline(points, bathtub_style(n));
  }
  return svg;
}

// BER against threshold at the best phase, beside the map.
std::string voltage_bathtub_plot(const statistical_eye& eye, const map_axes& axes, const frame& f) {
  std::string svg = outline(f) + ber_ticks(f, true);
  svg += text_at(f.x + f.width / 2, f.y + f.height + 36, "BER at the best phase", "middle");
  std::vector<const statistical_eye*> eyes = eyes_of(eye);
  for (std::size_t n = 0; n < eyes.size(); ++n) {
    const voltage_bathtub& tub = eyes[n]->vertical_bathtub;
    std::vector<std::pair<double, double>> points;
    for (std::size_t i = 0; i < tub.v.size(); ++i)
      points.emplace_back(f.x + ber_fraction(std::log10(tub.ber[i])) * f.width, axes.y_of(tub.v[i]));
    svg += polyline(points, bathtub_style(n));
  }
  return svg;
}

// The colour scale: one band per colour step, 1 at the top, 1e-18 at the bottom.
std::string colour_scale(const frame& f) {
  std::string svg;
  double band = f.height / kColourSteps;
  for (int step = 0; step < kColourSteps; ++step)
    svg += rect(f.x, f.y + (kColourSteps - 1 - step) * band, f.width, band + 0.3,
                "fill=\"" + step_colour(step) + "\"");
  return svg + "\n" + outline(f) + ber_ticks({f.x + f.width + 48, f.y, 0.0, f.height}, false) +
         text_at(f.x + f.width / 2, f.y - 8, "BER", "middle");
}

// PAM4: "eye heights 0.101 / 0.104 / 0.099 V", lowest first.
std::string eye_heights(const statistical_eye& eye) {
  std::string text = "eye heights ";
  for (const statistical_eye& each : eye.eyes)
    text += format("%.3g", each.eye_height) + (&each == &eye.eyes.back() ? " V" : " / ");
  return text;
}

std::string summary(const statistical_eye& eye, double x, double y) {
  std::string at = "At BER " + ber_label(eye.ber) + ": ";
  std::string smallest = eye.eyes.empty() ? "eye height " : "smallest eye ";
  std::string first = eye.eye_height > 0.0 ? at + smallest + format("%.4g V", eye.eye_height) +
                                                 ", eye width " + format("%.3g UI", eye.eye_width_ui) + " (" +
                                                 time_text(eye.eye_width_s, 3) + ")"
                                           : at + "eye closed";
  std::string second = "best phase " + format("%+.3f UI", eye.best_phase_ui) + ", rails \u00b1" +
                       format("%.4g V", eye.main_cursor_v * eye.amplitude) + ", peak-distortion eye " +
                       format("%.4g V", eye.worst_case_eye_height) + ", noise " +
                       format("%.3g mV rms", eye.noise_rms * 1e3);
  std::string svg =
      text_at(x, y, first, "start", " font-weight=\"bold\"") + text_at(x, y + 18, second, "start");
  if (!eye.eyes.empty()) svg += text_at(x, y + 36, eye_heights(eye) + ", lower to upper", "start");
  return svg;
}

std::string panel_svg(const statistical_eye_panel& panel, double offset_x) {
  const statistical_eye& eye = *panel.eye;
  frame map_area{offset_x + kMarginLeft, kMarginTop, kMapWidth, kMapHeight};
  double half_sample = 0.5 / eye.samples_per_ui;
  map_axes axes{map_area, eye.phase_ui.front() - half_sample, eye.phase_ui.back() + half_sample,
                eye.map.voltage_v.front(), eye.map.voltage_v.back()};
  frame side{map_area.x + kMapWidth + kGap * 0.7, kMarginTop, kSideWidth, kMapHeight};
  frame tub{map_area.x, kMarginTop + kMapHeight + kGap, kMapWidth, kTubHeight};
  frame scale{side.x + 20, tub.y, 14, kTubHeight};
  std::string svg = "<g>\n" + text_at(map_area.x + kMapWidth / 2, kMarginTop - 12, svg::escaped(panel.title),
                                      "middle", " font-weight=\"bold\"");
  svg += rect(map_area.x, map_area.y, kMapWidth, kMapHeight, "fill=\"#0b0b1a\"") + "\n";
  svg += "<g shape-rendering=\"crispEdges\">" + map_cells(eye.map, axes) + "</g>\n";
  svg += outline(map_area) + phase_ticks(axes, map_area) + voltage_ticks(axes);
  svg += contours_and_marks(eye, axes);
  svg += voltage_bathtub_plot(eye, axes, side) + phase_bathtub_plot(eye, axes, tub) + colour_scale(scale);
  return svg + summary(eye, map_area.x - 40, tub.y + kTubHeight + 62) + "</g>\n";
}

}  // namespace

svg::picture statistical_eye_picture(const std::vector<statistical_eye_panel>& panels,
                                     const std::string& caption) {
  return svg::panels_in_a_row(panels.size(), kPanelWidth, kPictureHeight, caption,
                              [&](std::size_t i, double x) { return panel_svg(panels[i], x); });
}

}  // namespace tapline::host
