#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/host/base/statistical_figures.h"

namespace tapline::host {

// One combination of a sweep's lists.
struct sweep_case {
  int number = 0;  // 1-based, in the sweep's order
  std::string channel;
  double bit_time = 0.0;
  std::string ami;
  std::vector<std::string> sets;  // NAME=VALUE, as --set takes them
  bool tune = false;
  std::vector<std::string> link;  // the link blocks' options, "--ctle gdc=-3", as run takes them
};

// The statistical eye's figures at the target BER of one path.
struct sweep_eye {
  double eye_height = 0.0;
  double eye_width_ui = 0.0;
  double worst_case_eye_height = 0.0;
  double eye_opening_ratio = 0.0;
};

// What one case gave, read from its run --json (or tune --json) object, so
// that a sweep in process and one collected from files give the same rows.
struct sweep_row {
  sweep_case what;
  std::string taps;  // the --set values the figures are for: the case's own, or the tuned ones
  std::optional<double> nyquist_loss_db;
  double noise_rms = 0.0;  // volts rms at the receiver input, as the statistical eyes took it
  sweep_eye before;
  sweep_eye after;
  std::optional<double> time_eye_height_after;  // with --bits: the PRBS eye after the model
  ber_contour after_contour;                    // the mini eye: after the model, at the target BER
  std::string error;                            // empty when the case ran
};

sweep_row row_of_result(const sweep_case& what, const nlohmann::ordered_json& result);
sweep_row failed_row(const sweep_case& what, std::string error);

// The case as an object of the sweep's case list, and back.
nlohmann::ordered_json case_json(const sweep_case& what);
sweep_case case_from_json(const nlohmann::ordered_json& object);

// One line per case, aligned columns, for people.
std::string sweep_table(const std::vector<sweep_row>& rows);
// A header line and one line per case; numbers written so that they read
// back as the same doubles.
std::string sweep_csv(const std::vector<sweep_row>& rows);

}  // namespace tapline::host
