#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/report/tune_report.h"

namespace tapline::host {

// One Tx FFE and CTLE setting of a whole-link tune, and its rank.
struct link_setting {
  std::vector<double> tx;                 // c(-3)..c(1); empty: the settings' own (or none)
  std::optional<double> gdc_db, gdc2_db;  // empty: the settings' own CTLE (or none)
  double merit_db = 0.0;                  // the ranking's signal to (ISI + noise + crosstalk)
};

// What tapline tune --tune-tx / --tune-ctle found.
struct link_tune_report {
  tune_report tuned;  // the model's taps tuned for the chosen setting, and its closing run
  link_setting chosen;
  std::vector<link_setting> finalists;   // fully tuned, in rank order
  std::vector<double> finalist_heights;  // each one's tuned eye height at the BER, which picks the chosen one
  std::vector<double> finalist_ratios;   // and its opening ratio
  std::size_t ranked = 0;                // settings ranked
  double ranking_seconds = 0.0;
  double seconds = 0.0;
  std::vector<std::string> link_options;  // "--tx-ffe ..." "--ctle ...", reproducing the link
};

// tune's table and JSON, then the link's part: the chosen Tx taps and CTLE
// gains, the finalists and the timings.
std::string link_tune_table(const link_tune_report& report);
std::string link_tune_json(const link_tune_report& report);

}  // namespace tapline::host
