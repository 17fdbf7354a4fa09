#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/base/statistical_figures.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

// What tapline channel found in a Touchstone file, for the table or JSON.
struct channel_report {
  struct differential_ports {
    int tx_p, tx_n, rx_p, rx_n;
  };
  struct loss_point {
    double hz, db;
  };
  struct cursor {
    int ui;
    double v;
  };
  // The largest singular value of S over the file's frequencies, and where.
  struct passivity_figure {
    double max_singular_value, at_hz;
  };

  std::string file;
  std::optional<differential_ports> ports;  // empty for a 2-port's S21
  std::string ports_description;
  std::vector<std::string> notes;
  std::vector<double> reference_ohms;  // the file's, one per port; the figures are at 50 ohms
  std::vector<std::string> warnings;   // the channel's and the aggressors', one line each
  double first_hz = 0.0, last_hz = 0.0;
  std::size_t points = 0;
  double bit_time = 0.0;
  double sample_interval = 0.0;
  int samples_per_ui = 0;
  double nyquist_hz = 0.0;
  std::optional<double> insertion_loss_db_at_nyquist;  // none for a file that stops below Nyquist
  std::vector<loss_point> insertion_loss_db;           // at each --at
  double dc_gain = 0.0;
  std::optional<double> delay_s;  // none when the peak wraps from negative time
  std::optional<passivity_figure> passivity;
  std::size_t impulse_samples = 0;
  std::size_t fft_size = 0;
  double pulse_peak_v = 0.0;
  std::vector<cursor> cursors;  // -2 .. +10 UI from the pulse peak
  // The channel's own statistical eye (as `before`), with its conditions:
  // BER, noise, modulation, jitter and crosstalk.
  statistical_report statistical;
  // For the picture: the loss over the file's frequencies, and the pulse.
  std::vector<double> loss_hz, loss_db;
  std::vector<double> pulse;
  std::size_t pulse_peak = 0;
  std::vector<response_curve>
      link_responses;    // the link blocks' and the channel's with them; empty without blocks
  std::string svg_path;  // empty when none was written
};

std::string channel_table(const channel_report& report);
std::string channel_json(const channel_report& report);

}  // namespace tapline::host
