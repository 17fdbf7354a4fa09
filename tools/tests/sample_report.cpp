#include "tools/tests/sample_report.h"

#include <cmath>

#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/render/channel_plots.h"
#include "tools/host/render/line_plot.h"
#include "tools/host/render/statistical_eye_svg.h"

namespace tapline::host {

namespace {

constexpr int kSamplesPerUi = 8;
constexpr double kBitTime = 1.0 / 25.8e9;

// Skin effect and dielectric loss: a square-root and a linear term.
insertion_loss sample_loss() {
  insertion_loss loss;
  for (int i = 1; i <= 200; ++i) {
    double ghz = 0.1 * i;
    loss.hz.push_back(ghz * 1e9);
    loss.loss_db.push_back(2.0 * std::sqrt(ghz) + 0.9 * ghz);
  }
  loss.nyquist_hz = 12.9e9;
  loss.nyquist_loss_db = 2.0 * std::sqrt(12.9) + 0.9 * 12.9;
  return loss;
}

// A smeared pulse with a long tail, and a sharper one as if equalised.
pulse_trace sample_pulse(const char* name, double width_ui, double tail) {
  pulse_trace trace{name, {}, 0};
  for (int i = 0; i < 40 * kSamplesPerUi; ++i) {
    double t = static_cast<double>(i) / kSamplesPerUi - 4.0;
    double v = std::exp(-t * t / (2 * width_ui * width_ui)) + (t > 0 ? tail * t * std::exp(-t / 3.0) : 0.0);
    trace.samples.push_back(0.4 * v);
    if (v * 0.4 > trace.samples[trace.peak_index]) trace.peak_index = trace.samples.size() - 1;
  }
  return trace;
}

svg::picture sample_bathtubs() {
  line_plot bathtub;
  bathtub.title = "Bathtub at 0 V";
  bathtub.x_label = "Sampling phase (UI)";
  bathtub.y_label = "BER";
  bathtub.log_y = true;
  bathtub.y_range = plot_range{1e-18, 1.0};
  line_plot opening;
  opening.title = "Eye opening";
  opening.x_label = "Sampling phase (UI)";
  opening.y_label = "Opening (mV)";
  plot_curve ber{"after the equaliser", {}, {}, {}}, mv{"", {}, {}, {}};
  for (int i = -20; i <= 20; ++i) {
    double ui = i / 40.0;
    ber.x.push_back(ui);
    ber.y.push_back(0.5 * std::erfc((0.45 - std::abs(ui)) / 0.03));
    mv.x.push_back(ui);
    mv.y.push_back(120.0 * (1.0 - 4.0 * ui * ui));
  }
  bathtub.curves.push_back(ber);
  opening.curves.push_back(mv);
  return svg::stacked({line_plot_picture(bathtub), line_plot_picture(opening)});
}

statistical_eye eye_of(const pulse_trace& trace) {
  statistical_eye_settings settings;
  settings.noise_rms = 0.002;
  settings.threads = 1;
  return compute_statistical_eye({trace.samples, kSamplesPerUi, kBitTime}, settings);
}

}  // namespace

report_contents sample_report_contents() {
  report_contents contents;
  contents.title = "tapline run: backplane & <sample> channel";
  contents.subtitle = "25.8 Gb/s NRZ through a made-up channel, before and after the receiver's equaliser";
  contents.settings = {{"Model", "build/tapline_rx.so"},
                       {"Channel", "channels/sample.s4p (ports 1,3 \u2192 2,4)"},
                       {"Bit time", "38.76 ps"},
                       {"Samples per UI", "8"},
                       {"Stimulus", "PRBS-7, 4000 bits, 200 ignored"},
                       {"BER target", "1e-12"},
                       {"Noise", "2 mV rms"}};
  contents.parameters =
      "(tapline_rx (ctle_peaking_db 8) (ctle_zero_hz 4.5e9) (dfe_taps 5) (dfe_adapt 1) (vga_gain 1.25) "
      "(cdr_mode \"mueller-muller\"))";
  contents.figures = {{"", "Eye height", "Eye width", "Statistical height", "Statistical width"},
                      {{"before equaliser", "12.1 mV", "0.21 UI", "0 V", "0 UI"},
                       {"after equaliser", "143 mV", "0.62 UI", "118 mV", "0.55 UI"}}};
  pulse_trace channel = sample_pulse("channel", 1.4, 0.25);
  pulse_trace equalised = sample_pulse("after the model", 0.45, 0.02);
  statistical_eye before = eye_of(channel), after = eye_of(equalised);
  contents.sections = {
      {"Channel",
       "The channel's loss, and its pulse response before and after the model.",
       {insertion_loss_picture(sample_loss(), "Insertion loss"),
        pulse_response_picture({channel, equalised}, kBitTime / kSamplesPerUi, kSamplesPerUi,
                               "Pulse responses")}},
      // Wider than the page, so the page must scale it down.
      {"Statistical eye",
       "",
       {statistical_eye_picture({{"channel", &before}, {"after the model", &after}}, "Statistical eyes"),
        sample_bathtubs()}}};
  return contents;
}

}  // namespace tapline::host
