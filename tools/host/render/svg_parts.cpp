#include "tools/host/render/svg_parts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tapline::host::svg {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string number(double value) { return format("%.6g", value); }

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

std::string text_at(double x, double y, const std::string& text, const char* anchor, const char* extra) {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" + anchor + "\"" + extra +
         ">" + text + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const char* style) {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) + "\" y2=\"" +
         number(y2) + "\" " + style + "/>\n";
}

std::string rect(double x, double y, double width, double height, const std::string& style) {
  return "<rect x=\"" + number(x) + "\" y=\"" + number(y) + "\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" " + style + "/>\n";
}

std::string polyline(const std::vector<std::pair<double, double>>& points, const std::string& style) {
  std::string svg = "<polyline points=\"";
  for (const auto& [x, y] : points) svg += number(x) + "," + number(y) + " ";
  return svg + "\" fill=\"none\" " + style + "/>\n";
}

std::string rotated_text(double x, double y, const std::string& text) {
  return text_at(x, y, text, "middle",
                 (" transform=\"rotate(-90 " + number(x) + " " + number(y) + ")\"").c_str());
}

double tick_step(double span) {
  double step = std::pow(10.0, std::floor(std::log10(span / 4.0)));
  for (double factor : {1.0, 2.0, 5.0, 10.0})
    if (span / (step * factor) <= 8.0) return step * factor;
  return step * 10.0;
}

std::string ramp_colour(double fraction) {
  constexpr std::array<std::array<double, 3>, 5> kStops{
      {{20, 40, 140}, {0, 160, 230}, {40, 220, 120}, {250, 230, 40}, {230, 40, 30}}};
  double position = std::clamp(fraction, 0.0, 1.0) * (kStops.size() - 1);
  auto stop = std::min(static_cast<std::size_t>(position), kStops.size() - 2);
  double within = position - static_cast<double>(stop);
  char text[16];
  std::array<int, 3> rgb{};
  for (std::size_t channel = 0; channel < 3; ++channel)
    rgb[channel] = static_cast<int>(
        std::lround(kStops[stop][channel] + within * (kStops[stop + 1][channel] - kStops[stop][channel])));
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  return text;
}

namespace {

// About the mean advance of a character of 15 px bold sans-serif.
constexpr double kCaptionCharacterWidth = 8.5;

// A caption too long for the picture's width breaks onto two lines, at the
// ", " nearest its middle.
std::vector<std::string> caption_lines(const std::string& caption, double width) {
  if (static_cast<double>(caption.size()) * kCaptionCharacterWidth <= width - 20.0) return {caption};
  std::size_t middle = caption.size() / 2, best = std::string::npos;
  for (std::size_t at = caption.find(", "); at != std::string::npos; at = caption.find(", ", at + 1))
    if (best == std::string::npos ||
        (at > middle ? at - middle : middle - at) < (best > middle ? best - middle : middle - best))
      best = at;
  if (best == std::string::npos) return {caption};
  return {caption.substr(0, best + 1), caption.substr(best + 2)};
}

}  // namespace

picture captioned(const std::string& caption, const std::string& panels, double width, double height) {
  std::string body = "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
  std::vector<std::string> lines = caption_lines(caption, width);
  for (std::size_t i = 0; i < lines.size(); ++i)
    body += text_at(width / 2, lines.size() == 1 ? 26 : 18 + 18 * static_cast<double>(i), lines[i], "middle",
                    " font-size=\"15\" font-weight=\"bold\"");
  return {body + panels, width, height};
}

picture panels_in_a_row(std::size_t count, double panel_width, double height, const std::string& caption,
                        const std::function<std::string(std::size_t, double)>& panel) {
  double width = panel_width * static_cast<double>(count) + 20.0;
  std::string drawn;
  for (std::size_t i = 0; i < count; ++i) drawn += panel(i, 10.0 + panel_width * static_cast<double>(i));
  return captioned(escaped(caption), drawn, width, height);
}

std::string element(const picture& drawing) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(drawing.width) + "\" height=\"" +
         number(drawing.height) + "\" viewBox=\"0 0 " + number(drawing.width) + " " + number(drawing.height) +
         "\" font-family=\"sans-serif\" font-size=\"12\">\n" + drawing.body + "</svg>\n";
}

std::string document(const picture& drawing) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + element(drawing);
}

picture stacked(const std::vector<picture>& drawings) {
  picture all;
  for (const picture& drawing : drawings) {
    all.body += "<svg x=\"0\" y=\"" + number(all.height) + "\" width=\"" + number(drawing.width) +
                "\" height=\"" + number(drawing.height) + "\">\n" + drawing.body + "</svg>\n";
    all.width = std::max(all.width, drawing.width);
    all.height += drawing.height;
  }
  return all;
}

}  // namespace tapline::host::svg
