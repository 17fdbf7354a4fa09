#include "tools/host/report/channel_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "tools/host/base/number_text.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

namespace {

using json = nlohmann::ordered_json;

std::string cursor_rows(const channel_report& report) {
  std::string ui = "  UI    ", volts = "  V     ";
  for (const channel_report::cursor& c : report.cursors) {
    char cell[24];
    std::snprintf(cell, sizeof cell, " %8d", c.ui);
    ui += cell;
    std::snprintf(cell, sizeof cell, " %8.4f", c.v);
    volts += cell;
  }
  return ui + "\n" + volts + "\n";
}

json optional_number(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }

}  // namespace

std::string channel_table(const channel_report& report) {
  std::string table = "Channel " + report.file + "\n";
  table += "  ports                    " + report.ports_description + "\n";
  for (const std::string& note : report.notes) table += "  " + note + "\n";
  table += "  frequencies              " + printed("%.6g", report.first_hz / 1e9) + " to " +
           printed("%.6g GHz", report.last_hz / 1e9) + ", " + std::to_string(report.points) + " points\n";
  std::string nyquist_loss = report.insertion_loss_db_at_nyquist
                                 ? printed("%.2f dB", *report.insertion_loss_db_at_nyquist)
                                 : std::string("none (the file stops below it)");
  table += "  insertion loss           " + nyquist_loss + " at Nyquist " +
           printed("%.6g GHz", report.nyquist_hz / 1e9) + " (UI " + time_text(report.bit_time) + ")\n";
  for (const channel_report::loss_point& point : report.insertion_loss_db)
    table += "                           " + printed("%.2f dB", point.db) + " at " +
             printed("%.6g GHz", point.hz / 1e9) + "\n";
  table += "  DC gain                  " + printed("%.4f", report.dc_gain) + "\n";
  if (report.passivity)
    table += "  passivity                " +
             printed("largest singular value %.6g", report.passivity->max_singular_value) + " at " +
             printed("%.6g GHz", report.passivity->at_hz / 1e9) + "\n";
  table += "  delay                    " +
           (report.delay_s ? time_text(*report.delay_s)
                           : std::string("none (the peak lies in negative time, wrapped round)")) +
           "\n";
  table += "  kept impulse             " + std::to_string(report.impulse_samples) + " samples (" +
           printed("%.1f UI", static_cast<double>(report.impulse_samples) / report.samples_per_ui) + ", " +
           std::to_string(report.samples_per_ui) + " samples/UI, FFT of " + std::to_string(report.fft_size) +
           ")\n";
  table += "  pulse peak               " + printed("%.4f V", report.pulse_peak_v) + " for one UI at 1 V\n";
  table += "Pulse cursors (V, one UI at 1 V):\n" + cursor_rows(report);
  table += statistical_rows(report.statistical, report.bit_time, false);
  if (!report.svg_path.empty()) table += "Channel picture written to " + report.svg_path + "\n";
  return table;
}

std::string channel_json(const channel_report& report) {
  json losses = json::array();
  for (const channel_report::loss_point& point : report.insertion_loss_db)
    losses.push_back({{"hz", point.hz}, {"db", point.db}});
  json cursors = json::array();
  for (const channel_report::cursor& c : report.cursors) cursors.push_back({{"ui", c.ui}, {"v", c.v}});
  json ports = nullptr;
  if (report.ports)
    ports = {{"tx_p", report.ports->tx_p},
             {"tx_n", report.ports->tx_n},
             {"rx_p", report.ports->rx_p},
             {"rx_n", report.ports->rx_n}};
  json passivity = nullptr;
  if (report.passivity)
    passivity = {{"max_singular_value", report.passivity->max_singular_value},
                 {"at_hz", report.passivity->at_hz}};
  json out = {{"file", report.file},
              {"ports", ports},
              {"ports_description", report.ports_description},
              {"notes", report.notes},
              {"reference_ohms", report.reference_ohms},
              {"warnings", report.warnings},
              {"first_hz", report.first_hz},
              {"last_hz", report.last_hz},
              {"points", report.points},
              {"bit_time", report.bit_time},
              {"sample_interval", report.sample_interval},
              {"samples_per_ui", report.samples_per_ui},
              {"nyquist_hz", report.nyquist_hz},
              {"insertion_loss_db_at_nyquist", optional_number(report.insertion_loss_db_at_nyquist)},
              {"insertion_loss_db", losses},
              {"dc_gain", report.dc_gain},
              {"passivity", passivity},
              {"delay_s", optional_number(report.delay_s)},
              {"impulse_samples", report.impulse_samples},
              {"fft_size", report.fft_size},
              {"pulse_peak_v", report.pulse_peak_v},
              {"cursors", cursors},
              {"statistical", statistical_eye_json(report.statistical.before, report.pulse_peak_v)},
              {"svg", report.svg_path.empty() ? json(nullptr) : json(report.svg_path)}};
  out["statistical"]["ber"] = report.statistical.ber;
  out["statistical"]["noise_rms"] = report.statistical.noise_rms;
  add_link_conditions(out, report.statistical);
  return out.dump(2) + "\n";
}

}  // namespace tapline::host
