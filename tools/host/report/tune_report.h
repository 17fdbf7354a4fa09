#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/base/modulation.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

// The statistical eye of one tap set at the target BER.
struct tap_set_eye {
  double eye_height = 0.0;  // volts, 0 when shut
  double eye_width_ui = 0.0;
  double eye_opening_ratio = 0.0;  // the opening at the best phase over 2A c0; negative when shut
  double feedback_root_radius = 0.0;
  bool stable = true;
};

// What tapline tune found, for the table or the JSON.
struct tune_report {
  std::string channel;
  std::string model_path;
  std::string ami_path;
  std::vector<std::string> sets;  // the --set values given, NAME=VALUE
  double bit_time = 0.0;
  int samples_per_ui = 0;
  double ber = 0.0;
  double noise_rms = 0.0;                // volts at the model's input
  modulation symbols = modulation::nrz;  // what the taps were tuned for
  std::vector<std::string> paths;        // the float leaves, in file order
  std::vector<bool> free;                // per leaf: moved by the search
  std::vector<double> default_taps;      // per leaf
  std::vector<double> tuned_taps;        // per leaf, as written (never exactly 0)
  std::optional<std::vector<double>> textbook_taps;
  tap_set_eye default_eye;
  tap_set_eye tuned_eye;
  std::optional<tap_set_eye> textbook_eye;
  bool eye_open = false;
  std::vector<std::string> at_range_limit;  // the free leaves tuned to a bound of their Range
  std::vector<std::string> set_options;     // "--set fwd.tap0=-0.2", reproducing the run
  std::vector<std::string> notes;
  std::vector<std::string> warnings;  // the channel's and the aggressors', one line each
  run_report time_domain;             // a PRBS run with the tuned taps
  std::string written_ami;            // empty when none was written
  int evaluations = 0;                // tap sets judged by a statistical eye
  int ranked = 0;                     // tap sets ranked by the Gaussian figure alone
  int threads = 1;
  double seconds = 0.0;
};

std::string tune_table(const tune_report& report);
std::string tune_json(const tune_report& report);

}  // namespace tapline::host
