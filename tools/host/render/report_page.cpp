#include "tools/host/render/report_page.h"

namespace tapline::host {

namespace {

using svg::escaped;

// A light theme: the pictures are drawn on white, so the page stays light.
// Only the outer <svg> of a picture scales; nested ones keep their place.
constexpr const char* kStyle = R"(
:root { color-scheme: light; }
body { margin: 0; background: #f4f5f7; color: #1d2733;
  font: 15px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; }
main { max-width: 1180px; margin: 0 auto; padding: 24px 28px 48px; }
h1 { font-size: 26px; margin: 0 0 4px; }
h2 { font-size: 19px; margin: 32px 0 10px; padding-bottom: 4px; border-bottom: 1px solid #d5d9df; }
p { margin: 6px 0 12px; max-width: 78ch; }
.subtitle { color: #52606d; margin-top: 0; }
table { border-collapse: collapse; background: #fff; border: 1px solid #d5d9df; margin: 8px 0 16px; }
th, td { padding: 5px 12px; border-bottom: 1px solid #e6e9ed; text-align: left; vertical-align: top; }
thead th { background: #e9edf2; font-weight: 600; }
tbody tr:nth-child(even) { background: #f8f9fb; }
.figures td + td, .figures th + th { text-align: right; font-variant-numeric: tabular-nums; }
.settings th { font-weight: 600; color: #3e4c59; white-space: nowrap; }
pre.parameters { background: #fff; border: 1px solid #d5d9df; border-radius: 4px; padding: 10px 12px;
  font: 13px/1.45 ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace;
  white-space: pre-wrap; overflow-wrap: anywhere; }
figure.picture { margin: 12px 0 20px; padding: 8px; background: #fff; border: 1px solid #d5d9df;
  border-radius: 6px; overflow-x: auto; }
ul.warnings { background: #fff4e5; border: 1px solid #e8b35a; border-radius: 4px; padding: 8px 12px 8px 32px; }
figure.picture > svg { display: block; max-width: 100%; height: auto; margin: 0 auto; }
)";

std::string element(const char* tag, const std::string& text, const char* attributes = "") {
  return std::string("<") + tag + attributes + ">" + escaped(text) + "</" + tag + ">\n";
}

std::string header(const report_contents& contents) {
  std::string html = element("h1", contents.title);
  if (!contents.subtitle.empty()) html += element("p", contents.subtitle, " class=\"subtitle\"");
  return html;
}

std::string warnings_list(const report_contents& contents) {
  if (contents.warnings.empty()) return "";
  std::string html = element("h2", "Warnings") + "<ul class=\"warnings\">\n";
  for (const std::string& warning : contents.warnings) html += element("li", warning);
  return html + "</ul>\n";
}

std::string settings_table(const report_contents& contents) {
  if (contents.settings.empty()) return "";
  std::string html = element("h2", "Settings") + "<table class=\"settings\">\n<tbody>\n";
  for (const auto& [name, value] : contents.settings)
    html += "<tr>" + element("th", name, " scope=\"row\"") + element("td", value) + "</tr>\n";
  return html + "</tbody>\n</table>\n";
}

std::string parameters_block(const report_contents& contents) {
  if (contents.parameters.empty()) return "";
  return element("h2", "Model parameters") + element("pre", contents.parameters, " class=\"parameters\"");
}

std::string figures_block(const figures_table& figures) {
  if (figures.rows.empty()) return "";
  std::string html = element("h2", "Figures") + "<table class=\"figures\">\n<thead>\n<tr>";
  for (const std::string& heading : figures.headings) html += element("th", heading, " scope=\"col\"");
  html += "</tr>\n</thead>\n<tbody>\n";
  for (const auto& row : figures.rows) {
    html += "<tr>";
    for (const std::string& cell : row) html += element("td", cell);
    html += "</tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

std::string section_block(const report_section& section) {
  std::string html = "<section>\n" + element("h2", section.heading);
  if (!section.paragraph.empty()) html += element("p", section.paragraph);
  for (const svg::picture& picture : section.pictures)
    html += "<figure class=\"picture\">\n" + svg::element(picture) + "</figure>\n";
  return html + "</section>\n";
}

}  // namespace

std::string report_page(const report_contents& contents) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n" +
      element("title", contents.title) + "<style>" + kStyle + "</style>\n</head>\n<body>\n<main>\n";
  html += header(contents) + warnings_list(contents) + settings_table(contents) + parameters_block(contents) +
          figures_block(contents.figures) + contents.markup;
  for (const report_section& section : contents.sections) html += section_block(section);
  return html + "</main>\n</body>\n</html>\n";
}

}  // namespace tapline::host
