#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/host/render/svg_parts.h"

namespace tapline::host {

// A part of the page: a heading, a paragraph (none when empty) and pictures.
struct report_section {
  std::string heading;
  std::string paragraph;
  std::vector<svg::picture> pictures;
};

// A table of measured figures: one heading per column, rows of cells.
struct figures_table {
  std::vector<std::string> headings;
  std::vector<std::vector<std::string>> rows;
};

// What a report page shows, as plain text (the page escapes it). Empty
// parts are left out.
struct report_contents {
  std::string title;
  std::string subtitle;
  std::vector<std::pair<std::string, std::string>> settings;  // name, value
  std::string parameters;                                     // the model's parameter string
  figures_table figures;
  std::vector<report_section> sections;
  std::string markup;                 // ready HTML placed after the figures, its text already escaped
  std::vector<std::string> warnings;  // what makes the figures doubtful, shown after the subtitle
};

// One self-contained HTML5 page: inline CSS, inline SVG, nothing fetched.
// It is also well-formed XML after its doctype line, so XML tools can read it.
std::string report_page(const report_contents& contents);

}  // namespace tapline::host
