#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/host/base/eye_figures.h"
#include "tools/host/base/modulation.h"
#include "tools/host/base/statistical_figures.h"

namespace tapline::host {

// A neighbouring lane whose crosstalk enters the eyes.
struct aggressor_report {
  std::string file;
  double phase_ui = 0.0;          // its symbols start this far after ours
  bool worst_phase = false;       // the phase was found as the one that closes the eye the most
  double peak_crosstalk_v = 0.0;  // A sum |x_k| at the eye's best phase, on the path the eye is of
};

// "lower eye", "middle eye" or "upper eye": PAM4's eye i, lowest first.
const char* pam4_eye_name(std::size_t eye);

// "Aggressor FILE: phase 0.5625 UI (the worst), peak crosstalk 21.3 mV", for tables and pages.
std::string aggressor_text(const aggressor_report& aggressor);

// The reference blocks around the model (signals/link_blocks.h), as the
// outputs name them; every one empty or off when not in force.
struct link_block_report {
  std::vector<double> tx_ffe;  // normalised, c(-tx_ffe_main) first
  int tx_ffe_main = 0;
  std::vector<double> aggressor_tx_ffe;  // the aggressors' own, c(-m) first; empty: the victim's
  std::optional<double> tx_rise_time_s;
  struct ctle_figures {
    double gdc_db, gdc2_db, fz_hz, fp1_hz, fp2_hz, flf_hz;
  };
  std::optional<ctle_figures> ctle;
  std::optional<double> rx_filter;  // f_r over the symbol rate
  std::vector<std::string> lines;   // one per block in force, for people
};

// A gain against frequency for the pictures: 20 log10 |H| at each frequency.
struct response_curve {
  std::string name;  // "channel", "CTLE", "model (FFE and feedback)"...
  std::vector<double> hz;
  std::vector<double> db;
};

// The blocks as JSON fields (tx_ffe, tx_rise_time, ctle, rx_filter), added
// only when some block is in force.
void add_link_blocks(nlohmann::ordered_json& out, const link_block_report& blocks);

// The statistical eyes of the channel alone and of channel and model, from
// their pulse responses.
struct statistical_report {
  double ber = 0.0;
  double noise_rms = 0.0;   // volts at the receiver input
  double noise_gain = 1.0;  // the model's, for white noise
  modulation symbols = modulation::nrz;
  double rj_s = 0.0;                         // random jitter, seconds rms
  double dj_s = 0.0;                         // dual-Dirac jitter, seconds peak to peak
  std::vector<aggressor_report> aggressors;  // peak crosstalk after the model (the channel's without one)
  link_block_report blocks;                  // the Tx FFE, transition, CTLE and filter in force
  statistical_eye before;
  statistical_eye after;
  std::vector<double> channel_pulse;    // one UI at 1 V, through the channel
  std::vector<double> equalized_pulse;  // the same through the model
};

// What one run of demo or run found, for the table or the JSON.
struct run_report {
  std::string model_path;
  std::string ami_path;
  std::string parameters;
  std::vector<std::string> sets;  // the --set values given, NAME=VALUE
  std::string model_message;
  std::string stimulus;  // e.g. "PRBS-7, 4000 bits" or the input file
  std::string channel;   // "built-in", the impulse file or the Touchstone file
  std::string convolution;
  std::vector<std::string> notes;     // choices the user should see, one line each
  std::vector<std::string> warnings;  // what makes the figures doubtful, one line each
  double bit_time = 0.0;
  double sample_interval = 0.0;
  int samples_per_ui = 0;
  long block_size = 0;
  int threads = 1;
  std::int64_t ignore_bits = 0;    // bits left out of the eyes
  std::int64_t pulse_span_ui = 0;  // the channel's pulse, in whole UIs
  std::int64_t samples = 0;
  bool time_domain = true;  // false: --statistical-only, no PRBS eyes
  eye_measurement before;   // PAM4: the smallest of the three eyes
  eye_measurement after;
  std::vector<eye_measurement> before_eyes;  // PAM4's three, lowest first; empty for NRZ
  std::vector<eye_measurement> after_eyes;
  // The time-domain eyes' centres as sampling phases from the peak of the
  // pulse response of their path, as the statistical eye counts them.
  double before_centre_ui = 0.0;
  double after_centre_ui = 0.0;
  statistical_report statistical;
  // A Touchstone channel's insertion loss at the file's frequencies.
  std::vector<double> loss_hz, loss_db;
  std::optional<double> nyquist_loss_db;  // none when the file stops below Nyquist
  // For the report page: the link blocks' responses, the channel's with them
  // and the model's own; empty when no page was asked for.
  std::vector<response_curve> link_responses;
  // The time-domain eyes' density grids (before and after the model), kept
  // when an SVG or a report page was asked for.
  std::vector<eye_panel> eye_panels;
  std::string svg_path;     // empty when none was written
  std::string output_path;  // empty when none was written
  std::string report_path;  // empty when none was written
};

// A column of a table for people. Values are right-aligned so that each
// ends where its heading ends; a left-aligned column (a row's name, a
// closing text) starts where its heading starts. Columns are two blanks apart.
struct text_column {
  std::string heading;
  int width = 0;  // the cells' width, widened to the heading's
  bool left = false;
};

// The heading line of a table, and one of its rows (no line break): cells
// in the columns' order, a row with fewer cells than columns ending after
// its last.
std::string column_headings(const std::vector<text_column>& columns);
std::string column_row(const std::vector<text_column>& columns, const std::vector<std::string>& cells);

// The statistical eye floors its error ratios at 1e-300 so that their
// logarithms stay finite (analysis/statistical_eye.cpp): an SER there is
// any smaller one.
constexpr double kSerFloor = 1e-300;
// "4.1e-07", or "< 1e-300" for an SER at the floor.
std::string ser_text(double ser);
// The SER as the JSON gives it: 0 for one at the floor.
double ser_value(double ser);

std::string report_table(const run_report& report);
std::string report_json(const run_report& report);
// The object report_json prints.
nlohmann::ordered_json report_object(const run_report& report);

// The largest magnitude of the channel's own pulse, which an equalised eye's opening
// ratio measures its main cursor against (analysis/opening_ratio.h); 0
// without a pulse.
double unequalised_peak(const statistical_report& report);
// The opening ratio of the eye through channel and model.
double equalised_opening_ratio(const statistical_report& report);

// The table's lines and the JSON object of one statistical eye, for every
// command that shows one; unequalised_peak_v as opening_ratio takes it.
nlohmann::ordered_json statistical_eye_json(const statistical_eye& eye, double unequalised_peak_v);
std::string statistical_rows(const statistical_report& report, double bit_time, bool with_model);
// The modulation, jitter and aggressors of a report, as JSON fields.
void add_link_conditions(nlohmann::ordered_json& out, const statistical_report& report);
// "PAM4, jitter 0.01 UI rms RJ, 1 aggressor": what the captions name.
std::string link_conditions_text(const statistical_report& report, double bit_time);

}  // namespace tapline::host
