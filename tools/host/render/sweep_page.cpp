#include "tools/host/render/sweep_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tools/host/base/number_text.h"
#include "tools/host/render/line_plot.h"
#include "tools/host/render/report_page.h"
#include "tools/host/render/svg_parts.h"

namespace tapline::host {

namespace {

namespace fs = std::filesystem;

constexpr double kEyeWidth = 120.0;
constexpr double kEyeHeight = 56.0;

// Sorts the table by the clicked column, numbers as numbers, a second click
// the other way. Written without '<' and '&' so the page stays well-formed XML.
constexpr const char* kSortScript = R"(
document.querySelectorAll('table.sweep thead th').forEach(function (heading, column) {
  heading.addEventListener('click', function () {
    var body = heading.closest('table').tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    var ascending = heading.getAttribute('aria-sort') !== 'ascending';
    heading.parentNode.querySelectorAll('th').forEach(function (other) { other.removeAttribute('aria-sort'); });
    heading.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    var numeric = heading.dataset.type === 'number';
    var key = function (row) {
      var text = row.cells[column].dataset.value;
      if (!numeric) return text;
      var value = parseFloat(text);
      return isNaN(value) ? -Infinity : value;
    };
    rows.sort(function (a, b) {
      var x = key(a), y = key(b);
      var order = numeric ? (x === y ? 0 : (x > y ? 1 : -1)) : x.localeCompare(y);
      return ascending ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
  });
});
)";

constexpr const char* kSortStyle = R"(
table.sweep thead th { cursor: pointer; user-select: none; max-width: 11ch; }
table.sweep thead th[aria-sort=ascending]::after { content: " \25B2"; }
table.sweep thead th[aria-sort=descending]::after { content: " \25BC"; }
div.cases { overflow-x: auto; }
table.sweep td { font-variant-numeric: tabular-nums; white-space: nowrap; }
table.sweep td.number { text-align: right; }
table.sweep td.taps { white-space: normal; min-width: 16ch; max-width: 40ch; font-size: 13px; }
table.sweep td.error { color: #b42318; }
)";

std::string exact(double value) {
  char buffer[32];
  return std::string(format_exact(value, buffer));
}

std::string shown(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// "pkg.s4p+bp.s4p" for "/a/pkg.s4p+/b/bp.s4p".
std::string file_names(const std::string& text) {
  std::string names;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t plus = std::min(text.find('+', at), text.size());
    names += (at == 0 ? "" : "+") + fs::path(text.substr(at, plus - at)).filename().string();
    at = plus + 1;
  }
  return names;
}

// A file (or cascade) by its file names; the full text is its tooltip and sort key.
std::string file_cell(const std::string& text) {
  return "<td title=\"" + svg::escaped(text) + "\" data-value=\"" + svg::escaped(text) + "\">" +
         svg::escaped(file_names(text)) + "</td>";
}

// A cell whose sort key is data-value; the text is escaped here.
std::string cell(const std::string& text, const std::string& value, const char* extra = "") {
  return std::string("<td") + extra + " data-value=\"" + svg::escaped(value) + "\">" + svg::escaped(text) +
         "</td>";
}

std::string number_cell(const char* pattern, double value) {
  return cell(shown(pattern, value), exact(value), " class=\"number\"");
}

// The opening between the contour's edges (filled) and the edges themselves.
std::string mini_eye(const ber_contour& contour) {
  double largest = 1e-3;
  for (double v : contour.upper_v) largest = std::max(largest, std::abs(v));
  for (double v : contour.lower_v) largest = std::max(largest, std::abs(v));
  auto x = [](double phase) { return (phase + 0.5) * kEyeWidth; };
  auto y = [&](double v) { return kEyeHeight / 2 - v / largest * (kEyeHeight / 2 - 3); };
  std::vector<std::pair<double, double>> upper, lower, opening;
  for (std::size_t i = 0; i < contour.phase_ui.size(); ++i) {
    upper.emplace_back(x(contour.phase_ui[i]), y(contour.upper_v[i]));
    lower.emplace_back(x(contour.phase_ui[i]), y(contour.lower_v[i]));
    opening.emplace_back(x(contour.phase_ui[i]), y(std::max(contour.upper_v[i], contour.lower_v[i])));
  }
  for (std::size_t i = contour.phase_ui.size(); i-- > 0;)
    opening.emplace_back(x(contour.phase_ui[i]), y(contour.lower_v[i]));
  std::string points;
  for (const auto& [px, py] : opening) points += svg::number(px) + "," + svg::number(py) + " ";
  std::string body = svg::rect(0, 0, kEyeWidth, kEyeHeight, "fill=\"#fff\" stroke=\"#d5d9df\"");
  body += "<polygon points=\"" + points + "\" fill=\"#9ec5fe\"/>\n";
  body += svg::line(0, kEyeHeight / 2, kEyeWidth, kEyeHeight / 2, "stroke=\"#cbd2d9\"");
  body += svg::polyline(upper, "stroke=\"#1f5fbf\" stroke-width=\"1.2\"");
  body += svg::polyline(lower, "stroke=\"#c0392b\" stroke-width=\"1.2\"");
  return svg::element({body, kEyeWidth, kEyeHeight});
}

const std::vector<const char*>& headings() {
  static const std::vector<const char*> kHeadings{"#",
                                                  "channel",
                                                  "UI (ps)",
                                                  "ami",
                                                  "taps",
                                                  "loss at Nyquist (dB)",
                                                  "noise rms (mV)",
                                                  "height before (V)",
                                                  "width before (UI)",
                                                  "height after (V)",
                                                  "width after (UI)",
                                                  "worst case after (V)",
                                                  "opening ratio after",
                                                  "eye after",
                                                  "error"};
  return kHeadings;
}

bool numeric_column(std::size_t column) {
  return column == 0 || column == 2 || (column >= 5 && column <= 12);
}

// The case's link blocks, when it names any, ahead of its taps.
std::string settings_text(const sweep_row& row) {
  std::string text;
  for (const std::string& block : row.what.link) text += block + " ";
  return (text.empty() ? "" : text + "| ") + (row.taps.empty() ? "defaults" : row.taps);
}

std::string table_row(const sweep_row& row) {
  std::string settings = settings_text(row);
  std::string html =
      "<tr>" + cell(std::to_string(row.what.number), std::to_string(row.what.number), " class=\"number\"") +
      file_cell(row.what.channel) + number_cell("%.3f", row.what.bit_time * 1e12) + file_cell(row.what.ami) +
      cell(settings, row.what.link.empty() ? row.taps : settings, " class=\"taps\"");
  if (!row.error.empty()) {
    for (int i = 0; i < 9; ++i) html += cell("", "");
    return html + cell(row.error, row.error, " class=\"error\"") + "</tr>\n";
  }
  html += row.nyquist_loss_db ? number_cell("%.2f", *row.nyquist_loss_db) : cell("", "");
  html += number_cell("%.1f", row.noise_rms * 1e3);
  html += number_cell("%.4f", row.before.eye_height) + number_cell("%.3f", row.before.eye_width_ui) +
          number_cell("%.4f", row.after.eye_height) + number_cell("%.3f", row.after.eye_width_ui) +
          number_cell("%.4f", row.after.worst_case_eye_height) +
          number_cell("%.3f", row.after.eye_opening_ratio);
  html += "<td data-value=\"\">" + mini_eye(row.after_contour) + "</td>" + cell("", "");
  return html + "</tr>\n";
}

std::string cases_table(const std::vector<sweep_row>& rows) {
  std::string html =
      "<style>" + std::string(kSortStyle) + "</style>\n<h2>Cases</h2>\n" +
      "<p>Click a column heading to sort the cases by it; click again for the other order. The "
      "mini eye is the contour of the target BER after the model, both rails to scale.</p>\n"
      "<div class=\"cases\">\n<table class=\"sweep\">\n<thead>\n<tr>";
  for (std::size_t column = 0; column < headings().size(); ++column)
    html += std::string("<th scope=\"col\"") + (numeric_column(column) ? " data-type=\"number\"" : "") + ">" +
            svg::escaped(headings()[column]) + "</th>";
  html += "</tr>\n</thead>\n<tbody>\n";
  for (const sweep_row& row : rows) html += table_row(row);
  return html + "</tbody>\n</table>\n</div>\n<script>" + kSortScript + "</script>\n";
}

// One curve of dots per bit time, each dot labelled with its case number.
svg::picture loss_plot(const std::vector<sweep_row>& rows) {
  std::map<double, plot_curve> by_rate;
  for (const sweep_row& row : rows) {
    if (!row.error.empty() || !row.nyquist_loss_db) continue;
    plot_curve& curve = by_rate[row.what.bit_time];
    curve.name = "UI " + time_text(row.what.bit_time);
    curve.points.push_back({*row.nyquist_loss_db, row.after.eye_height, std::to_string(row.what.number)});
  }
  line_plot plot;
  plot.title = "Eye height after the model against the loss at Nyquist";
  plot.x_label = "Insertion loss at Nyquist (dB)";
  plot.y_label = "Eye height at the target BER (V)";
  for (auto& [bit_time, curve] : by_rate) {
    std::sort(curve.points.begin(), curve.points.end(),
              [](const plot_point& a, const plot_point& b) { return a.x < b.x; });
    for (const plot_point& point : curve.points) {
      curve.x.push_back(point.x);
      curve.y.push_back(point.y);
    }
    plot.curves.push_back(std::move(curve));
  }
  return line_plot_picture(plot);
}

}  // namespace

std::string sweep_page(const std::vector<sweep_row>& rows) {
  report_contents contents;
  contents.title = "tapline sweep: " + std::to_string(rows.size()) + " cases";
  contents.subtitle = "Statistical eyes of every combination, before and after the model";
  contents.markup = cases_table(rows);
  bool plotted = std::any_of(rows.begin(), rows.end(),
                             [](const sweep_row& row) { return row.error.empty() && row.nyquist_loss_db; });
  if (plotted)
    contents.sections.push_back(
        {"Eye height against loss",
         "One dot per case that ran on a Touchstone channel, numbered as in the table; one "
         "line per unit interval.",
         {loss_plot(rows)}});
  return report_page(contents);
}

}  // namespace tapline::host
