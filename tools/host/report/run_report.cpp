#include "tools/host/report/run_report.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "tools/host/analysis/opening_ratio.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

using json = nlohmann::ordered_json;

json eye_json(const eye_measurement& eye, double bit_time, double centre_ui) {
  return {{"eye_height", eye.eye_height},
          {"eye_width_ui", eye.eye_width_ui},
          {"eye_width_s", eye.eye_width_ui * bit_time},
          {"threshold", eye.threshold},
          {"upper_v", eye.lowest_one},
          {"lower_v", eye.highest_zero},
          {"centre_phase_ui", centre_ui},
          {"unit_intervals", eye.unit_intervals}};
}

// A time-domain side: the (smallest) eye, and PAM4's three under "eyes".
json side_json(const run_report& report, const eye_measurement& eye, const std::vector<eye_measurement>& eyes,
               double centre_ui) {
  if (!report.time_domain) return nullptr;
  json side = eye_json(eye, report.bit_time, centre_ui);
  if (eyes.empty()) return side;
  side["eyes"] = json::array();
  for (const eye_measurement& each : eyes) side["eyes"].push_back(eye_json(each, report.bit_time, centre_ui));
  return side;
}

// A PAM4 eye's row name, indented under its side's.
std::string pam4_row_name(std::size_t eye) { return std::string("    ") + pam4_eye_name(eye); }

json contour_json(const ber_contour& contour) {
  return {{"ber", contour.ber},
          {"phase_ui", contour.phase_ui},
          {"upper_v", contour.upper_v},
          {"lower_v", contour.lower_v}};
}

json optional_path(const std::string& path) { return path.empty() ? json(nullptr) : json(path); }

// A time-domain eye's columns: the row's name (indented), height and width.
std::vector<text_column> eye_columns() {
  return {{"", 20, true}, {"eye height", 11}, {"width (UI)", 12}, {"width (time)", 12}};
}

// A statistical eye's: those, the peak-distortion eye, the best phase and the SER.
std::vector<text_column> statistical_columns() {
  std::vector<text_column> columns = eye_columns();
  columns.insert(columns.end(), {{"worst case", 10}, {"phase", 9}, {"SER", 8}});
  return columns;
}

}  // namespace

double unequalised_peak(const statistical_report& report) {
  const std::vector<double>& pulse = report.channel_pulse;
  double peak = 0.0;
  for (double sample : pulse) peak = std::max(peak, std::abs(sample));
  return peak;
}

double equalised_opening_ratio(const statistical_report& report) {
  return opening_ratio(report.after, unequalised_peak(report));
}

nlohmann::ordered_json statistical_eye_json(const statistical_eye& eye, double unequalised_peak_v) {
  json contours = json::array();
  for (const ber_contour& contour : eye.contours) contours.push_back(contour_json(contour));
  json out = {{"eye_height", eye.eye_height},
              {"eye_width_ui", eye.eye_width_ui},
              {"eye_width_s", eye.eye_width_s},
              {"worst_case_eye_height", eye.worst_case_eye_height},
              {"best_phase_ui", eye.best_phase_ui},
              {"main_cursor_v", eye.main_cursor_v},
              {"eye_opening_ratio", opening_ratio(eye, unequalised_peak_v)},
              {"threshold_v", eye.threshold_v},
              {"ser", ser_value(eye.ser)},
              {"eye_height_without_crosstalk", eye.eye_height_without_crosstalk},
              {"peak_crosstalk_v", eye.peak_crosstalk_v},
              {"contours", contours},
              {"bathtub", {{"phase_ui", eye.bathtub.phase_ui}, {"ber", eye.bathtub.ber}}},
              {"vertical_bathtub", {{"v", eye.vertical_bathtub.v}, {"ber", eye.vertical_bathtub.ber}}}};
  if (!eye.eyes.empty()) {
    out["eyes"] = json::array();
    for (const statistical_eye& each : eye.eyes)
      out["eyes"].push_back(statistical_eye_json(each, unequalised_peak_v));
  }
  return out;
}

const char* pam4_eye_name(std::size_t eye) {
  static const char* const kNames[] = {"lower eye", "middle eye", "upper eye"};
  return kNames[eye % 3];
}

std::string column_headings(const std::vector<text_column>& columns) {
  std::vector<std::string> headings;
  for (const text_column& column : columns) headings.push_back(column.heading);
  return column_row(columns, headings);
}

std::string column_row(const std::vector<text_column>& columns, const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size() && i < columns.size(); ++i) {
    std::size_t width = std::max(columns[i].heading.size(), static_cast<std::size_t>(columns[i].width));
    std::string padding(width - std::min(width, cells[i].size()), ' ');
    bool last = i + 1 == cells.size();
    line += (i == 0 ? "" : "  ") + (columns[i].left ? cells[i] + (last ? "" : padding) : padding + cells[i]);
  }
  return line;
}

std::string ser_text(double ser) { return ser <= kSerFloor ? "< 1e-300" : printed("%.2g", ser); }

double ser_value(double ser) { return ser <= kSerFloor ? 0.0 : ser; }

std::string aggressor_text(const aggressor_report& aggressor) {
  return "Aggressor " + aggressor.file + ": phase " + printed("%.4g UI", aggressor.phase_ui) +
         (aggressor.worst_phase ? " (the worst)" : "") + ", peak crosstalk " +
         printed("%.3g mV", aggressor.peak_crosstalk_v * 1e3);
}

void add_link_blocks(nlohmann::ordered_json& out, const link_block_report& blocks) {
  if (blocks.lines.empty()) return;
  out["tx_ffe"] =
      blocks.tx_ffe.empty() ? json(nullptr) : json{{"taps", blocks.tx_ffe}, {"main", blocks.tx_ffe_main}};
  if (!blocks.aggressor_tx_ffe.empty()) out["aggressor_tx_ffe"] = blocks.aggressor_tx_ffe;
  out["tx_rise_time"] = blocks.tx_rise_time_s ? json(*blocks.tx_rise_time_s) : json(nullptr);
  if (blocks.ctle) {
    const link_block_report::ctle_figures& c = *blocks.ctle;
    out["ctle"] = {{"gdc_db", c.gdc_db}, {"gdc2_db", c.gdc2_db}, {"fz_hz", c.fz_hz},
                   {"fp1_hz", c.fp1_hz}, {"fp2_hz", c.fp2_hz},   {"flf_hz", c.flf_hz}};
  } else {
    out["ctle"] = nullptr;
  }
  out["rx_filter"] = blocks.rx_filter ? json(*blocks.rx_filter) : json(nullptr);
}

void add_link_conditions(nlohmann::ordered_json& out, const statistical_report& report) {
  out["modulation"] = modulation_name(report.symbols);
  out["jitter"] = {{"rj", report.rj_s}, {"dj", report.dj_s}};
  out["aggressors"] = json::array();
  for (const aggressor_report& aggressor : report.aggressors)
    out["aggressors"].push_back({{"file", aggressor.file},
                                 {"phase_ui", aggressor.phase_ui},
                                 {"worst_phase", aggressor.worst_phase},
                                 {"peak_crosstalk_v", aggressor.peak_crosstalk_v}});
  add_link_blocks(out, report.blocks);
}

std::string link_conditions_text(const statistical_report& report, double bit_time) {
  std::string text = modulation_name(report.symbols);
  auto jitter = [&](const char* name, double seconds, const char* rms) {
    return std::string(", ") + name + " " + time_text(seconds) + rms + " (" +
           printed("%.3g UI)", seconds / bit_time);
  };
  if (report.rj_s > 0.0) text += jitter("RJ", report.rj_s, " rms");
  if (report.dj_s > 0.0) text += jitter("DJ", report.dj_s, "");
  std::size_t aggressors = report.aggressors.size();
  if (aggressors > 0)
    text += ", crosstalk of " + std::to_string(aggressors) + (aggressors == 1 ? " aggressor" : " aggressors");
  return text;
}

std::string statistical_rows(const statistical_report& report, double bit_time, bool with_model) {
  std::string rows = "Statistical eye at BER " + printed("%.3g", report.ber) + ", noise " +
                     printed("%.3g V rms", report.noise_rms);
  if (with_model) rows += " (model noise gain " + printed("%.4g", report.noise_gain) + ")";
  rows += ", " + link_conditions_text(report, bit_time) + "\n";
  for (const aggressor_report& aggressor : report.aggressors) rows += aggressor_text(aggressor) + "\n";
  for (const std::string& line : report.blocks.lines) rows += "Link: " + line + "\n";
  const std::vector<text_column> columns = statistical_columns();
  rows += column_headings(columns) + "\n";
  auto row = [&](const std::string& name, const statistical_eye& eye) {
    return column_row(columns,
                      {name, printed("%.4f V", eye.eye_height), printed("%.3f UI", eye.eye_width_ui),
                       time_text(eye.eye_width_ui * bit_time), printed("%.4f V", eye.worst_case_eye_height),
                       printed("%+.3f UI", eye.best_phase_ui), ser_text(eye.ser)}) +
           "\n";
  };
  auto side = [&](const std::string& name, const statistical_eye& eye) {
    std::string text = row(name, eye);
    for (std::size_t i = 0; i < eye.eyes.size(); ++i) text += row(pam4_row_name(i), eye.eyes[i]);
    if (!report.aggressors.empty())
      text +=
          column_row(columns, {"  without crosstalk", printed("%.4f V", eye.eye_height_without_crosstalk)}) +
          "\n";
    return text;
  };
  rows += side(with_model ? "  before equaliser" : "  channel", report.before);
  if (with_model) rows += side("  after equaliser", report.after);
  return rows;
}

std::string report_table(const run_report& report) {
  const std::vector<text_column> columns = eye_columns();
  auto row = [&](const std::string& name, const eye_measurement& eye) {
    return column_row(columns, {name, printed("%.4f V", eye.eye_height), printed("%.3f UI", eye.eye_width_ui),
                                time_text(eye.eye_width_ui * report.bit_time)}) +
           "\n";
  };
  std::string table = "\nModel message: " + report.model_message + "\n";
  for (const std::string& note : report.notes) table += note + "\n";
  if (report.time_domain) {
    table += "Eye at the receiver: " + report.stimulus + ", channel " + report.channel + ", UI " +
             time_text(report.bit_time) + ", " + std::to_string(report.samples_per_ui) +
             " samples/UI, first " + std::to_string(report.ignore_bits) + " " +
             symbol_word(report.statistical.symbols) + " ignored\n";
    table += column_headings(columns) + "\n";
    auto side = [&](const std::string& name, const eye_measurement& eye,
                    const std::vector<eye_measurement>& eyes) {
      std::string text = row(name, eye);
      for (std::size_t i = 0; i < eyes.size(); ++i) text += row(pam4_row_name(i), eyes[i]);
      return text;
    };
    table += side("  before equaliser", report.before, report.before_eyes);
    table += side("  after equaliser", report.after, report.after_eyes);
  }
  table += statistical_rows(report.statistical, report.bit_time, true);
  if (!report.output_path.empty()) table += "Equalised waveform written to " + report.output_path + "\n";
  if (!report.svg_path.empty()) table += "Eye diagram written to " + report.svg_path + "\n";
  if (!report.report_path.empty()) table += "Report page written to " + report.report_path + "\n";
  return table;
}

std::string report_json(const run_report& report) { return report_object(report).dump(2) + "\n"; }

nlohmann::ordered_json report_object(const run_report& report) {
  double channel_peak = unequalised_peak(report.statistical);
  json out = {{"model", report.model_path},
              {"ami", report.ami_path},
              {"parameters", report.parameters},
              {"sets", report.sets},
              {"model_message", report.model_message},
              {"stimulus", report.stimulus},
              {"channel", report.channel},
              {"convolution", report.convolution},
              {"notes", report.notes},
              {"warnings", report.warnings},
              {"bit_time", report.bit_time},
              {"sample_interval", report.sample_interval},
              {"samples_per_ui", report.samples_per_ui},
              {"block_size", report.block_size},
              {"threads", report.threads},
              {"ignore_bits", report.ignore_bits},
              {"pulse_span_ui", report.pulse_span_ui},
              {"samples", report.samples},
              {"before", side_json(report, report.before, report.before_eyes, report.before_centre_ui)},
              {"after", side_json(report, report.after, report.after_eyes, report.after_centre_ui)},
              {"nyquist_loss_db", report.nyquist_loss_db ? json(*report.nyquist_loss_db) : json(nullptr)},
              {"statistical",
               {{"ber", report.statistical.ber},
                {"noise_rms", report.statistical.noise_rms},
                {"noise_gain", report.statistical.noise_gain},
                {"before", statistical_eye_json(report.statistical.before, channel_peak)},
                {"after", statistical_eye_json(report.statistical.after, channel_peak)}}},
              {"svg", optional_path(report.svg_path)},
              {"output", optional_path(report.output_path)},
              {"report", optional_path(report.report_path)}};
  add_link_conditions(out, report.statistical);
  return out;
}

}  // namespace tapline::host
