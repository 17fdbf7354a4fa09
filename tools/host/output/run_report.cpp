#include "tools/host/output/run_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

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

json contour_json(const ber_contour& contour) {
  return {{"ber", contour.ber},
          {"phase_ui", contour.phase_ui},
          {"upper_v", contour.upper_v},
          {"lower_v", contour.lower_v}};
}

json optional_path(const std::string& path) { return path.empty() ? json(nullptr) : json(path); }

}  // namespace

nlohmann::ordered_json statistical_eye_json(const statistical_eye& eye) {
  json contours = json::array();
  for (const ber_contour& contour : eye.contours) contours.push_back(contour_json(contour));
  return {{"eye_height", eye.eye_height},
          {"eye_width_ui", eye.eye_width_ui},
          {"eye_width_s", eye.eye_width_s},
          {"worst_case_eye_height", eye.worst_case_eye_height},
          {"best_phase_ui", eye.best_phase_ui},
          {"main_cursor_v", eye.main_cursor_v},
          {"eye_opening_ratio",
           eye.main_cursor_v > 0.0 ? eye.eye_height / (2.0 * eye.amplitude * eye.main_cursor_v) : 0.0},
          {"contours", contours},
          {"bathtub", {{"phase_ui", eye.bathtub.phase_ui}, {"ber", eye.bathtub.ber}}},
          {"vertical_bathtub", {{"v", eye.vertical_bathtub.v}, {"ber", eye.vertical_bathtub.ber}}}};
}

std::string statistical_rows(const statistical_report& report, double bit_time, bool with_model) {
  char heading[200];
  std::snprintf(heading, sizeof heading, "Statistical eye at BER %.3g, noise %.3g V rms", report.ber,
                report.noise_rms);
  std::string rows = heading;
  if (with_model) {
    char gain[80];
    std::snprintf(gain, sizeof gain, " (model noise gain %.4g)", report.noise_gain);
    rows += gain;
  }
  rows += "\n";
  rows += "                       eye height        eye width     worst case   phase\n";
  auto row = [&](const char* name, const statistical_eye& eye) {
    char text[400];
    std::snprintf(text, sizeof text, "  %-18s %10.4f V %10.3f UI %11s %9.4f V %+6.3f UI\n", name,
                  eye.eye_height, eye.eye_width_ui, picoseconds(eye.eye_width_ui * bit_time).c_str(),
                  eye.worst_case_eye_height, eye.best_phase_ui);
    return std::string(text);
  };
  rows += row(with_model ? "before equaliser" : "channel", report.before);
  if (with_model) rows += row("after equaliser", report.after);
  return rows;
}

std::string picoseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g ps", seconds * 1e12);
  return text;
}

std::string report_table(const run_report& report) {
  auto row = [&](const char* name, const eye_measurement& eye) {
    char text[400];
    std::snprintf(text, sizeof text, "  %-18s %10.4f V %10.3f UI %11s\n", name, eye.eye_height,
                  eye.eye_width_ui, picoseconds(eye.eye_width_ui * report.bit_time).c_str());
    return std::string(text);
  };
  std::string table = "\nModel message: " + report.model_message + "\n";
  for (const std::string& note : report.notes) table += note + "\n";
  if (report.time_domain) {
    table += "Eye at the receiver: " + report.stimulus + ", channel " + report.channel + ", UI " +
             picoseconds(report.bit_time) + ", " + std::to_string(report.samples_per_ui) +
             " samples/UI, first " + std::to_string(report.ignore_bits) + " bits ignored\n";
    table += "                       eye height        eye width\n";
    table += row("before equaliser", report.before);
    table += row("after equaliser", report.after);
  }
  table += statistical_rows(report.statistical, report.bit_time, true);
  if (!report.output_path.empty()) table += "Equalised waveform written to " + report.output_path + "\n";
  if (!report.svg_path.empty()) table += "Eye diagram written to " + report.svg_path + "\n";
  if (!report.report_path.empty()) table += "Report page written to " + report.report_path + "\n";
  return table;
}

std::string report_json(const run_report& report) { return report_object(report).dump(2) + "\n"; }

nlohmann::ordered_json report_object(const run_report& report) {
  json out = {
      {"model", report.model_path},
      {"ami", report.ami_path},
      {"parameters", report.parameters},
      {"model_message", report.model_message},
      {"stimulus", report.stimulus},
      {"channel", report.channel},
      {"convolution", report.convolution},
      {"notes", report.notes},
      {"bit_time", report.bit_time},
      {"sample_interval", report.sample_interval},
      {"samples_per_ui", report.samples_per_ui},
      {"block_size", report.block_size},
      {"threads", report.threads},
      {"ignore_bits", report.ignore_bits},
      {"pulse_span_ui", report.pulse_span_ui},
      {"samples", report.samples},
      {"before", report.time_domain ? eye_json(report.before, report.bit_time, report.before_centre_ui)
                                    : json(nullptr)},
      {"after",
       report.time_domain ? eye_json(report.after, report.bit_time, report.after_centre_ui) : json(nullptr)},
      {"nyquist_loss_db", report.loss_hz.empty() ? json(nullptr) : json(report.nyquist_loss_db)},
      {"statistical",
       {{"ber", report.statistical.ber},
        {"noise_rms", report.statistical.noise_rms},
        {"noise_gain", report.statistical.noise_gain},
        {"before", statistical_eye_json(report.statistical.before)},
        {"after", statistical_eye_json(report.statistical.after)}}},
      {"svg", optional_path(report.svg_path)},
      {"output", optional_path(report.output_path)},
      {"report", optional_path(report.report_path)}};
  return out;
}

}  // namespace tapline::host
