#include "tools/host/report/tune_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

using json = nlohmann::ordered_json;

json eye_json(const tap_set_eye& eye) {
  return {{"eye_height", eye.eye_height},
          {"eye_width_ui", eye.eye_width_ui},
          {"eye_opening_ratio", eye.eye_opening_ratio},
          {"feedback_root_radius", eye.feedback_root_radius},
          {"stable", eye.stable}};
}

json taps_json(const std::vector<std::string>& paths, const std::vector<double>& values) {
  json taps = json::object();
  for (std::size_t i = 0; i < paths.size(); ++i) taps[paths[i]] = values[i];
  return taps;
}

// A tap set's statistical eye: height, width, opening ratio and the feedback's largest pole radius.
const std::vector<text_column>& eye_columns() {
  static const std::vector<text_column> kColumns{
      {"", 12, true}, {"eye height", 11}, {"eye width", 11}, {"opening ratio", 13}, {"pole radius", 11}};
  return kColumns;
}

std::string eye_rows(const tune_report& report) {
  auto row = [](const char* name, const tap_set_eye& eye) {
    std::string line = column_row(
        eye_columns(),
        {std::string("  ") + name, printed("%.4f V", eye.eye_height), printed("%.3f UI", eye.eye_width_ui),
         printed("%.4f", eye.eye_opening_ratio), printed("%.3f", eye.feedback_root_radius)});
    return line + (eye.stable ? "" : "  unstable") + "\n";
  };
  std::string rows = column_headings(eye_columns()) + "\n" + row("default", report.default_eye);
  if (report.textbook_eye) rows += row("textbook", *report.textbook_eye);
  return rows + row("tuned", report.tuned_eye);
}

std::string tap_rows(const tune_report& report) {
  static const std::vector<text_column> kColumns{
      {"  tap", 12, true}, {"default", 11}, {"textbook", 11}, {"tuned", 11}};
  std::string rows = column_headings(kColumns) + "\n";
  for (std::size_t i = 0; i < report.paths.size(); ++i) {
    double textbook = report.textbook_taps ? (*report.textbook_taps)[i] : 0.0;
    std::string line =
        column_row(kColumns, {"  " + report.paths[i], printed("%.6f", report.default_taps[i]),
                              printed("%.6f", textbook), printed("%.6f", report.tuned_taps[i])});
    rows += line + (report.free[i] ? "" : "  (held)") + "\n";
  }
  return rows;
}

}  // namespace

std::string tune_table(const tune_report& report) {
  // A CTLE or Rx filter ahead of the model filters the noise first.
  const link_block_report& blocks = report.time_domain.statistical.blocks;
  const char* noise_at = blocks.ctle || blocks.rx_filter ? "the receiver input" : "the model's input";
  char heading[512];
  std::snprintf(heading, sizeof heading,
                "Tuned for channel %s, UI %s, %d samples/UI: statistical eye at BER %.3g, noise %.3g V rms "
                "at %s\n",
                report.channel.c_str(), time_text(report.bit_time).c_str(), report.samples_per_ui, report.ber,
                report.noise_rms, noise_at);
  std::string table = report_table(report.time_domain) + "\n" + heading;
  table += tap_rows(report) + eye_rows(report);
  for (const std::string& note : report.notes) table += note + "\n";
  std::string options;
  for (const std::string& option : report.set_options) options += " " + option;
  table += "Reproduce the run with:" + options + "\n";
  if (!report.written_ami.empty()) table += "Tuned parameter file written to " + report.written_ami + "\n";
  char timing[128];
  std::snprintf(timing, sizeof timing,
                "%d tap sets ranked by the Gaussian figure, %d judged by statistical eyes, in %.2f s on %d "
                "thread%s\n",
                report.ranked, report.evaluations, report.seconds, report.threads,
                report.threads == 1 ? "" : "s");
  return table + timing;
}

std::string tune_json(const tune_report& report) {
  json out = {{"channel", report.channel},
              {"model", report.model_path},
              {"ami", report.ami_path},
              {"sets", report.sets},
              {"bit_time", report.bit_time},
              {"samples_per_ui", report.samples_per_ui},
              {"ber", report.ber},
              {"noise_rms", report.noise_rms},
              {"taps", taps_json(report.paths, report.tuned_taps)},
              {"default_taps", taps_json(report.paths, report.default_taps)},
              {"default", eye_json(report.default_eye)},
              {"tuned", eye_json(report.tuned_eye)},
              {"stable", report.tuned_eye.stable},
              {"eye_open", report.eye_open},
              {"at_range_limit", report.at_range_limit},
              {"set_options", report.set_options},
              {"notes", report.notes},
              {"warnings", report.warnings},
              {"time_domain", json::parse(report_json(report.time_domain))},
              {"written_ami", report.written_ami.empty() ? json(nullptr) : json(report.written_ami)},
              {"evaluations", report.evaluations},
              {"ranked", report.ranked},
              {"threads", report.threads},
              {"seconds", report.seconds}};
  if (report.textbook_taps) {
    out["textbook_taps"] = taps_json(report.paths, *report.textbook_taps);
    out["textbook"] = eye_json(*report.textbook_eye);
  }
  return out.dump(2) + "\n";
}

}  // namespace tapline::host
