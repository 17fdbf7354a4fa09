#include "tools/host/report/sweep_table.h"

#include <cmath>
#include <cstdio>

#include "tools/host/base/number_text.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

namespace {

using json = nlohmann::ordered_json;

sweep_eye eye_of(const json& eye) {
  return {eye.at("eye_height").get<double>(), eye.at("eye_width_ui").get<double>(),
          eye.at("worst_case_eye_height").get<double>(), eye.at("eye_opening_ratio").get<double>()};
}

// The contour nearest the target BER (on a log scale).
ber_contour target_contour(const json& eye, double ber) {
  ber_contour nearest;
  double distance = INFINITY;
  for (const json& contour : eye.at("contours")) {
    double gap = std::abs(std::log10(contour.at("ber").get<double>()) - std::log10(ber));
    if (gap >= distance) continue;
    distance = gap;
    nearest = {contour.at("ber").get<double>(), contour.at("phase_ui").get<std::vector<double>>(),
               contour.at("upper_v").get<std::vector<double>>(),
               contour.at("lower_v").get<std::vector<double>>()};
  }
  return nearest;
}

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : separator) + items[i];
  return text;
}

// "--set fwd.tap1=1.2" -> "fwd.tap1=1.2".
std::string tuned_taps(const json& tune) {
  std::vector<std::string> sets;
  for (const json& option : tune.at("set_options")) sets.push_back(option.get<std::string>().substr(6));
  return "tuned: " + joined(sets, " ");
}

std::string exact(double value) {
  char buffer[32];
  return std::string(format_exact(value, buffer));
}

std::string exact(const std::optional<double>& value) { return value ? exact(*value) : ""; }

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string fixed(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

sweep_row row_of_result(const sweep_case& what, const json& result) {
  sweep_row row;
  row.what = what;
  bool tuned = result.contains("time_domain");
  const json& run = tuned ? result.at("time_domain") : result;
  row.taps = tuned ? tuned_taps(result) : joined(what.sets, " ");
  if (!run.at("nyquist_loss_db").is_null()) row.nyquist_loss_db = run.at("nyquist_loss_db").get<double>();
  const json& statistical = run.at("statistical");
  row.noise_rms = statistical.at("noise_rms").get<double>();
  row.before = eye_of(statistical.at("before"));
  row.after = eye_of(statistical.at("after"));
  if (!run.at("after").is_null()) row.time_eye_height_after = run.at("after").at("eye_height").get<double>();
  row.after_contour = target_contour(statistical.at("after"), statistical.at("ber").get<double>());
  return row;
}

sweep_row failed_row(const sweep_case& what, std::string error) {
  sweep_row row;
  row.what = what;
  row.taps = joined(what.sets, " ");
  row.error = std::move(error);
  return row;
}

nlohmann::ordered_json case_json(const sweep_case& what) {
  json object = {{"case", what.number}, {"channel", what.channel}, {"bit_time", what.bit_time},
                 {"ami", what.ami},     {"sets", what.sets},       {"tune", what.tune}};
  if (!what.link.empty()) object["link"] = what.link;
  return object;
}

sweep_case case_from_json(const json& object) {
  return {object.at("case").get<int>(),
          object.at("channel").get<std::string>(),
          object.at("bit_time").get<double>(),
          object.at("ami").get<std::string>(),
          object.at("sets").get<std::vector<std::string>>(),
          object.at("tune").get<bool>(),
          object.value("link", std::vector<std::string>{})};
}

std::string sweep_table(const std::vector<sweep_row>& rows) {
  static const std::vector<text_column> kColumns{{"case", 4},
                                                 {"UI (ps)", 7},
                                                 {"loss@Nyq", 9},
                                                 {"noise rms", 9},
                                                 {"height before", 13},
                                                 {"width", 8},
                                                 {"height after", 12},
                                                 {"width", 8},
                                                 {"worst after", 11},
                                                 {"ratio", 5},
                                                 {"channel | ami | taps", 0, true}};
  std::string table = column_headings(kColumns) + "\n";
  for (const sweep_row& row : rows) {
    std::vector<std::string> cells{std::to_string(row.what.number), fixed("%.3f", row.what.bit_time * 1e12),
                                   row.nyquist_loss_db ? fixed("%.2f dB", *row.nyquist_loss_db) : "-"};
    std::string what = row.what.channel + " | " + row.what.ami + " | " +
                       (row.what.link.empty() ? "" : joined(row.what.link, " ") + " | ") +
                       (row.taps.empty() ? "defaults" : row.taps);
    if (!row.error.empty()) {
      table += column_row(kColumns, cells) + "  failed: " + row.error + "  " + what + "\n";
      continue;
    }
    cells.insert(cells.end(),
                 {fixed("%.1f mV", row.noise_rms * 1e3), fixed("%.4f V", row.before.eye_height),
                  fixed("%.3f UI", row.before.eye_width_ui), fixed("%.4f V", row.after.eye_height),
                  fixed("%.3f UI", row.after.eye_width_ui), fixed("%.4f V", row.after.worst_case_eye_height),
                  fixed("%.3f", row.after.eye_opening_ratio), what});
    table += column_row(kColumns, cells) + "\n";
  }
  return table;
}

std::string sweep_csv(const std::vector<sweep_row>& rows) {
  std::string csv =
      "case,channel,bit_time_s,ami,tune,taps,nyquist_loss_db,noise_rms_v,eye_height_before_v,eye_width_"
      "before_ui,"
      "worst_case_before_v,opening_ratio_before,eye_height_after_v,eye_width_after_ui,worst_case_after_v,"
      "opening_ratio_after,time_eye_height_after_v,error\n";
  for (const sweep_row& row : rows) {
    std::vector<std::string> fields{std::to_string(row.what.number), csv_field(row.what.channel),
                                    exact(row.what.bit_time),        csv_field(row.what.ami),
                                    row.what.tune ? "yes" : "no",    csv_field(row.taps)};
    if (row.error.empty()) {
      fields.push_back(exact(row.nyquist_loss_db));
      fields.push_back(exact(row.noise_rms));
      for (const sweep_eye& eye : {row.before, row.after})
        for (double value :
             {eye.eye_height, eye.eye_width_ui, eye.worst_case_eye_height, eye.eye_opening_ratio})
          fields.push_back(exact(value));
      fields.push_back(exact(row.time_eye_height_after));
    } else {
      fields.resize(fields.size() + 11);
    }
    fields.push_back(csv_field(row.error));
    csv += joined(fields, ",") + "\n";
  }
  return csv;
}

}  // namespace tapline::host
