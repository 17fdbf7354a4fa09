#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tapline::host::svg {

// The small pieces the host's SVG pictures are built from.

// printf of one number, locale aside; number() is the short form for coordinates.
std::string format(const char* pattern, double value);
std::string number(double value);

// Text with &, <, > and " written as entities, safe inside an element and
// inside a quoted attribute.
std::string escaped(const std::string& text);

std::string text_at(double x, double y, const std::string& text, const char* anchor, const char* extra = "");
std::string line(double x1, double y1, double x2, double y2, const char* style);
std::string rect(double x, double y, double width, double height, const std::string& style);
// An open line through the points, unfilled.
std::string polyline(const std::vector<std::pair<double, double>>& points, const std::string& style);
// Text centred on (x, y) and turned to read upwards, for a vertical axis.
std::string rotated_text(double x, double y, const std::string& text);

// A round step giving four to eight ticks over the span.
double tick_step(double span);

// A picture's elements and its size, before it becomes an <svg> element.
struct picture {
  std::string body;
  double width = 0.0;
  double height = 0.0;
};

// A picture of panels side by side under a caption, on white.
picture captioned(const std::string& caption, const std::string& panels, double width, double height);

// `count` panels of one width in a row under a caption (plain text, escaped
// here), 10 px from the sides: panel(i, x) draws panel i with its left edge at x.
picture panels_in_a_row(std::size_t count, double panel_width, double height, const std::string& caption,
                        const std::function<std::string(std::size_t, double)>& panel);
// The <svg> element, for a page to inline, and the text of an .svg file.
std::string element(const picture& drawing);
std::string document(const picture& drawing);
// Pictures one above the other, each keeping its own coordinates.
picture stacked(const std::vector<picture>& drawings);

// The colour at a fraction 0..1 of the ramp from dark blue through green
// and yellow to red, as #rrggbb.
std::string ramp_colour(double fraction);

}  // namespace tapline::host::svg
