#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/base/eye_conditions.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/signals/link_blocks.h"
#include "tools/host/signals/waveform_file.h"

namespace tapline::host {

// The link: the channel and its neighbours, the model and how it is
// driven. Empty optionals take their defaults at run time (the model and
// .ami next to the program, the ports detected).
struct link_settings {
  std::optional<std::string> model_path;
  std::optional<std::string> ami_path;
  std::vector<parameter_choice> choices;    // --set
  std::optional<std::string> channel_path;  // an impulse file or a Touchstone file
  std::optional<std::string> ports;         // TXP,TXN,RXP,RXN of a 4-port
  double bit_time = 100e-12;
  int samples_per_ui = 32;
  long block_size = 1024;
  int threads = 0;                       // 0: every core
  double max_memory = 2e9;               // bytes a statistical eye may take, estimated before it is built
  std::vector<std::string> aggressors;   // --aggressor FILE[:TXP,TXN,RXP,RXN], in order
  std::vector<double> aggressor_phases;  // --aggressor-phase, UI, one per aggressor when given
  std::optional<std::int64_t>
      impulse_span_ui;  // --impulse-span: every lane's kept impulse cut at this many UI
  // The reference blocks around the model (signals/link_blocks.h), all off
  // by default: --tx-ffe's taps as given (normalised when the link is
  // built) and --tx-ffe-main (the largest tap when empty), --tx-rise-time,
  // --ctle, --rx-filter.
  std::vector<double> tx_ffe_taps;
  std::optional<int> tx_ffe_main;
  std::vector<double>
      aggressor_tx_ffe_taps;  // --aggressor-tx-ffe (main: the largest); the victim's when empty
  std::optional<double> tx_rise_time;
  std::optional<ctle_settings> ctle;
  std::optional<double> rx_filter;
  bool operator==(const link_settings&) const = default;
};

// What is sent: a PRBS pattern or a recorded waveform, and how much of it the eyes measure.
struct stimulus_settings {
  std::optional<std::string> input_path;
  sample_format input_format = sample_format::text;
  bool input_through_channel = false;
  int prbs_order = 7;
  std::int64_t bits = 4000;
  bool bits_given = false;                  // sweep: a time-domain eye only when --bits is given
  std::optional<std::int64_t> ignore_bits;  // Ignore_Bits of the .ami when empty
  bool time_domain = true;                  // false: the statistical eye only (--statistical-only)
  bool operator==(const stimulus_settings&) const = default;
};

// What a run hands back besides its figures.
struct run_outputs {
  std::optional<std::string> output_path;  // the equalised waveform
  std::optional<std::string> svg_path;
  std::optional<std::string> report_path;  // the HTML report page
  bool json = false;
  bool show_progress = true;             // false for runs that are cases of a sweep
  std::vector<double> loss_frequencies;  // channel --at: more insertion-loss points
  bool operator==(const run_outputs&) const = default;
};

// One run of the link: everything run, demo and channel take.
struct run_settings {
  link_settings link;
  eye_conditions eye;
  stimulus_settings stimulus;
  run_outputs outputs;
  bool operator==(const run_settings&) const = default;
};

// What tune moves and what it writes.
struct tune_settings {
  std::vector<parameter_choice> fixed;  // --fix: leaves held at a value
  std::vector<std::string> free_names;  // --free: the only leaves moved, when given
  std::optional<std::string> write_ami_path;
  bool tune_tx = false;    // --tune-tx: search the Tx FFE too (driving/link_tune.h)
  bool tune_ctle = false;  // --tune-ctle: search the CTLE's gains too
  link_tune_grid grid;     // --tune-tx-grid, --tune-ctle-grid: what they search
  bool operator==(const tune_settings&) const = default;
};

// The lists whose every combination is a case of a sweep, and where its results go.
struct sweep_settings {
  std::vector<std::string> channel_list;
  std::vector<double> bit_time_list;
  std::vector<std::string> ami_list;
  std::vector<std::pair<std::string, std::vector<std::string>>> set_lists;  // name, values
  // --tx-ffe, --ctle, ... of the link blocks: option name, its values as run reads them
  std::vector<std::pair<std::string, std::vector<std::string>>> link_lists;
  bool tune_cases = false;
  int jobs = 0;  // 0: every core
  std::optional<std::string> json_lines_path;
  std::optional<std::string> csv_path;
  std::optional<std::string> emit_commands_dir;
  std::optional<std::string> collect_dir;
  bool operator==(const sweep_settings&) const = default;
};

}  // namespace tapline::host
