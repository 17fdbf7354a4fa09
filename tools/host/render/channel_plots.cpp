#include "tools/host/render/channel_plots.h"

#include <algorithm>

#include "tools/host/render/line_plot.h"

namespace tapline::host {

namespace {

constexpr double kUiBefore = 3.0;  // shown before the peak
constexpr double kUiAfter = 20.0;  // shown after it, where most channels' tails have settled
constexpr int kFirstCursor = -2;   // the precursors an equaliser's taps usually reach
constexpr int kLastCursor = 10;
constexpr double kGainSpanDb = 60.0;  // shown below the highest gain

using svg::format;

plot_curve loss_curve(const insertion_loss& loss) {
  plot_curve curve;
  for (std::size_t i = 0; i < std::min(loss.hz.size(), loss.loss_db.size()); ++i) {
    curve.x.push_back(loss.hz[i] / 1e9);
    curve.y.push_back(-loss.loss_db[i]);
  }
  if (loss.nyquist_loss_db)
    curve.points.push_back(
        {loss.nyquist_hz / 1e9, -*loss.nyquist_loss_db, format("%.1f dB", -*loss.nyquist_loss_db)});
  return curve;
}

double ui_from_peak(std::size_t index, const pulse_trace& trace, int samples_per_ui) {
  return (static_cast<double>(index) - static_cast<double>(trace.peak_index)) / samples_per_ui;
}

// The traces' span in UI from their peaks, within the window shown.
plot_range shown_ui(const std::vector<pulse_trace>& traces, int samples_per_ui) {
  plot_range range{0.0, 0.0};
  for (const pulse_trace& trace : traces) {
    if (trace.samples.empty()) continue;
    range.lowest = std::min(range.lowest, ui_from_peak(0, trace, samples_per_ui));
    range.highest = std::max(range.highest, ui_from_peak(trace.samples.size() - 1, trace, samples_per_ui));
  }
  return {std::max(range.lowest, -kUiBefore), std::min(range.highest, kUiAfter)};
}

plot_curve pulse_curve(const pulse_trace& trace, int samples_per_ui) {
  plot_curve curve{trace.name, {}, trace.samples, {}};
  for (std::size_t i = 0; i < trace.samples.size(); ++i)
    curve.x.push_back(ui_from_peak(i, trace, samples_per_ui));
  for (int k = kFirstCursor; k <= kLastCursor; ++k) {
    auto at = static_cast<long>(trace.peak_index) + static_cast<long>(k) * samples_per_ui;
    if (at < 0 || at >= static_cast<long>(trace.samples.size())) continue;
    double v = trace.samples[static_cast<std::size_t>(at)];
    curve.points.push_back({static_cast<double>(k), v, k == 0 ? format("main %.4g V", v) : ""});
  }
  return curve;
}

}  // namespace

svg::picture insertion_loss_picture(const insertion_loss& loss, const std::string& caption) {
  line_plot plot;
  plot.title = caption;
  plot.x_label = "Frequency (GHz)";
  plot.y_label = "SDD21 (dB)";
  plot.curves.push_back(loss_curve(loss));
  double highest_ghz = std::max(loss.hz.empty() ? 0.0 : loss.hz.back(), loss.nyquist_hz) / 1e9;
  plot.x_range = plot_range{0.0, highest_ghz};
  plot.markers.push_back({loss.nyquist_hz / 1e9, format("Nyquist %.3g GHz", loss.nyquist_hz / 1e9)});
  return line_plot_picture(plot);
}

svg::picture pulse_response_picture(const std::vector<pulse_trace>& traces, double dt, int samples_per_ui,
                                    const std::string& caption) {
  line_plot plot;
  plot.title = caption;
  plot.x_label = "Time from the peak (UI of " + format("%.4g ps", dt * samples_per_ui * 1e12) + ")";
  plot.y_label = "Pulse response (V)";
  plot.x_range = shown_ui(traces, samples_per_ui);
  for (const pulse_trace& trace : traces) plot.curves.push_back(pulse_curve(trace, samples_per_ui));
  return line_plot_picture(plot);
}

svg::picture gain_picture(const std::vector<response_curve>& curves, double nyquist_hz,
                          const std::string& caption) {
  line_plot plot;
  plot.title = caption;
  plot.x_label = "Frequency (GHz)";
  plot.y_label = "Gain (dB)";
  double highest_hz = nyquist_hz, highest_db = -1e300;
  for (const response_curve& curve : curves) {
    plot_curve line{curve.name, {}, curve.db, {}};
    for (double hz : curve.hz) line.x.push_back(hz / 1e9);
    if (!curve.hz.empty()) highest_hz = std::max(highest_hz, curve.hz.back());
    for (double db : curve.db) highest_db = std::max(highest_db, db);
    plot.curves.push_back(std::move(line));
  }
  plot.x_range = plot_range{0.0, highest_hz / 1e9};
  if (highest_db > -1e300) plot.y_range = plot_range{highest_db - kGainSpanDb, highest_db + 3.0};
  plot.markers.push_back({nyquist_hz / 1e9, format("Nyquist %.3g GHz", nyquist_hz / 1e9)});
  return line_plot_picture(plot);
}

}  // namespace tapline::host
