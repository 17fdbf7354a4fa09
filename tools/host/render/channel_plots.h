#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/render/svg_parts.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

// The channel's loss, a positive number of dB at each frequency.
struct insertion_loss {
  std::vector<double> hz;
  std::vector<double> loss_db;
  double nyquist_hz = 0.0;
  std::optional<double> nyquist_loss_db;  // none for a file that stops below Nyquist
};

// SDD21 (dB), i.e. minus the loss, falling against frequency in GHz from
// 0 Hz, with the Nyquist frequency marked and the loss there written on it.
svg::picture insertion_loss_picture(const insertion_loss& loss, const std::string& caption);

// One pulse response, sampled every dt seconds, samples_per_ui to the UI.
struct pulse_trace {
  std::string name;  // e.g. "channel" or "after the model"
  std::vector<double> samples;
  std::size_t peak_index = 0;
};

// The traces in volts against UI from their peaks, from 3 UI before to 20
// UI after (or their extent when shorter), each with dots on its cursors
// from 2 UI before the peak to 10 after and the main cursor's value written.
svg::picture pulse_response_picture(const std::vector<pulse_trace>& traces, double dt, int samples_per_ui,
                                    const std::string& caption);

// The gains in dB against frequency in GHz from 0 Hz, one line each with a
// legend, the Nyquist frequency marked; the gain axis is held to 60 dB
// below the highest gain shown, where a channel's deepest notches would
// squeeze every other curve.
svg::picture gain_picture(const std::vector<response_curve>& curves, double nyquist_hz,
                          const std::string& caption);

}  // namespace tapline::host
