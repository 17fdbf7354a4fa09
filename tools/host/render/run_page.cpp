#include "tools/host/render/run_page.h"

#include <algorithm>
#include <cstdio>

#include <filesystem>

#include "tools/host/base/number_text.h"
#include "tools/host/render/channel_plots.h"
#include "tools/host/render/eye_svg.h"
#include "tools/host/render/report_page.h"
#include "tools/host/render/statistical_eye_svg.h"

namespace tapline::host {

namespace {

std::size_t peak_of(const std::vector<double>& samples) {
  return static_cast<std::size_t>(std::max_element(samples.begin(), samples.end()) - samples.begin());
}

// "25.7813 Gb/s"; PAM4's symbols carry two bits: "53.125 GBd, 106.25 Gb/s".
std::string rate_text(double bit_time, modulation symbols) {
  std::string bits = printed("%.6g Gb/s", bits_per_symbol(symbols) * 1e-9 / bit_time);
  return symbols == modulation::nrz ? bits : printed("%.6g GBd, ", 1e-9 / bit_time) + bits;
}

std::vector<std::pair<std::string, std::string>> run_settings(const run_report& report) {
  std::vector<std::pair<std::string, std::string>> settings{
      {"model", report.model_path},
      {"parameter file", report.ami_path},
      {"stimulus", report.stimulus},
      {"channel", report.channel},
      {"unit interval",
       time_text(report.bit_time) + " (" + rate_text(report.bit_time, report.statistical.symbols) + ")"},
      {"samples per UI", std::to_string(report.samples_per_ui)},
      {std::string(symbol_word(report.statistical.symbols)) + " left out of the eyes",
       std::to_string(report.ignore_bits)},
      {"channel convolution", report.convolution},
      {"statistical eye", "BER " + printed("%.3g", report.statistical.ber) + ", noise " +
                              printed("%.3g V rms", report.statistical.noise_rms) + " at the receiver input"},
      {"model noise gain", printed("%.4g", report.statistical.noise_gain)},
      {"signalling", link_conditions_text(report.statistical, report.bit_time)},
  };
  for (const aggressor_report& aggressor : report.statistical.aggressors)
    settings.push_back({"crosstalk", aggressor_text(aggressor)});
  for (const std::string& line : report.statistical.blocks.lines) settings.push_back({"link block", line});
  for (const std::string& note : report.notes) settings.push_back({"note", note});
  return settings;
}

figures_table run_figures(const run_report& report) {
  figures_table table;
  table.headings = {"",
                    "eye height (V)",
                    "eye width (UI)",
                    "statistical eye height (V)",
                    "statistical eye width (UI)",
                    "worst-case eye (V)",
                    "best phase (UI)",
                    "statistical SER"};
  auto row = [&](const std::string& name, const eye_measurement& eye, const statistical_eye& statistics) {
    table.rows.push_back({name, printed("%.4f", eye.eye_height), printed("%.3f", eye.eye_width_ui),
                          printed("%.4f", statistics.eye_height), printed("%.3f", statistics.eye_width_ui),
                          printed("%.4f", statistics.worst_case_eye_height),
                          printed("%+.3f", statistics.best_phase_ui), ser_text(statistics.ser)});
  };
  // PAM4: the smallest eye, then each of the three.
  auto side = [&](const std::string& name, const eye_measurement& eye,
                  const std::vector<eye_measurement>& eyes, const statistical_eye& statistics) {
    row(name, eye, statistics);
    for (std::size_t i = 0; i < statistics.eyes.size(); ++i)
      row(name + ", " + pam4_eye_name(i), i < eyes.size() ? eyes[i] : eye_measurement{}, statistics.eyes[i]);
  };
  side("before equaliser", report.before, report.before_eyes, report.statistical.before);
  side("after equaliser", report.after, report.after_eyes, report.statistical.after);
  return table;
}

svg::picture pulses_picture(const run_report& report) {
  const statistical_report& s = report.statistical;
  return pulse_response_picture({{"channel", s.channel_pulse, peak_of(s.channel_pulse)},
                                 {"after the model", s.equalized_pulse, peak_of(s.equalized_pulse)}},
                                report.sample_interval, report.samples_per_ui,
                                "Pulse response (one UI at 1 V), cursors marked");
}

std::string eye_caption(const run_report& report) {
  return report.stimulus + ", channel " + report.channel + ", UI " + time_text(report.bit_time) + ", first " +
         std::to_string(report.ignore_bits) + " " + symbol_word(report.statistical.symbols) + " ignored, " +
         link_conditions_text(report.statistical, report.bit_time);
}

std::string statistical_caption(const run_report& report) {
  return "Statistical eye: BER contours and bathtubs, noise " +
         printed("%.3g V rms", report.statistical.noise_rms) + " at the receiver input, " +
         link_conditions_text(report.statistical, report.bit_time);
}

}  // namespace

svg::picture run_eye_picture(const run_report& report) {
  if (report.eye_panels.size() != 2) return {};
  std::vector<eye_panel> panels = report.eye_panels;
  panels[0].title = "Before equalisation (at the receiver input)";
  panels[1].title =
      "After equalisation (" + std::filesystem::path(report.model_path).filename().string() + ")";
  return eye_diagram_picture(panels, eye_caption(report));
}

svg::picture run_statistical_picture(const run_report& report) {
  if (report.eye_panels.empty()) return {};
  return statistical_eye_picture(
      {{"Channel alone", &report.statistical.before}, {"Channel and model", &report.statistical.after}},
      statistical_caption(report));
}

std::string run_svg(const run_report& report) {
  return svg::document(svg::stacked({run_eye_picture(report), run_statistical_picture(report)}));
}

svg::picture channel_picture(const channel_report& report) {
  insertion_loss loss{report.loss_hz, report.loss_db, report.nyquist_hz, report.insertion_loss_db_at_nyquist};
  std::vector<svg::picture> pictures{insertion_loss_picture(loss, "Insertion loss of " + report.file)};
  if (!report.link_responses.empty())
    pictures.push_back(gain_picture(report.link_responses, 0.5 / report.bit_time,
                                    "The link blocks' responses and the channel with them"));
  pictures.push_back(pulse_response_picture({{"channel", report.pulse, report.pulse_peak}},
                                            report.sample_interval, report.samples_per_ui,
                                            "Pulse response (one UI at 1 V), cursors marked"));
  return svg::stacked(pictures);
}

std::string run_page(const run_report& report) {
  report_contents page;
  page.title = "tapline: " + report.stimulus + " through " + report.channel;
  page.subtitle = "UI " + time_text(report.bit_time) + ", " + std::to_string(report.samples_per_ui) +
                  " samples/UI; model message: " + report.model_message;
  page.warnings = report.warnings;
  page.settings = run_settings(report);
  page.parameters = report.parameters;
  page.figures = run_figures(report);
  if (!report.loss_hz.empty())
    page.sections.push_back({"Channel",
                             "",
                             {insertion_loss_picture({report.loss_hz, report.loss_db, 0.5 / report.bit_time,
                                                      report.nyquist_loss_db},
                                                     "Insertion loss of " + report.channel)}});
  if (!report.link_responses.empty())
    page.sections.push_back(
        {"Frequency responses",
         report.statistical.blocks.lines.empty()
             ? "The model's own response (its FFE and feedback) to one sample."
             : "The link blocks in force, the channel with them, and the model's own response (its FFE and "
               "feedback) to one sample.",
         {gain_picture(report.link_responses, 0.5 / report.bit_time, "Gains against frequency")}});
  page.sections.push_back(
      {"Pulse response", "Before and after the model, from the peak of each.", {pulses_picture(report)}});
  page.sections.push_back(
      {"Eyes",
       "The time-domain eyes of the run, and the statistical eyes with their BER contours and "
       "bathtubs.",
       {run_eye_picture(report), run_statistical_picture(report)}});
  return report_page(page);
}

}  // namespace tapline::host
