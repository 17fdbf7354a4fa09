#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/host/driving/ami_file.h"
#include "tools/host/output/modulation.h"
#include "tools/host/signals/waveform_file.h"

namespace tapline::host {

enum class command { help, params, run, demo, channel, tune, sweep };

// Everything the command line chose; empty optionals take their defaults
// at run time (the model and .ami next to the program, Ignore_Bits from the .ami).
struct run_options {
  command what = command::help;
  std::optional<std::string> model_path;
  std::optional<std::string> ami_path;
  std::vector<parameter_choice> choices;
  std::optional<std::string> input_path;
  sample_format input_format = sample_format::text;
  bool input_through_channel = false;
  std::optional<std::string> channel_path;  // an impulse file or a Touchstone file
  std::optional<std::string> ports;         // TXP,TXN,RXP,RXN of a 4-port
  std::vector<double> loss_frequencies;     // --at: more insertion-loss points
  int prbs_order = 7;
  std::int64_t bits = 4000;
  double bit_time = 100e-12;
  int samples_per_ui = 32;
  long block_size = 1024;
  std::optional<std::int64_t> ignore_bits;
  std::optional<std::string> output_path;
  std::optional<std::string> svg_path;     // demo: eye.svg unless given
  std::optional<std::string> report_path;  // the HTML report page
  bool json = false;
  int threads = 0;                            // 0: every core
  double ber = 1e-12;                         // the target of the statistical eye
  std::optional<double> noise_rms;            // volts at the receiver input; the command's default when empty
  std::optional<modulation> symbols;          // --modulation; the .ami's Modulation, else NRZ, when empty
  double rj = 0.0;                            // random jitter of the sampling instant, seconds rms
  double dj = 0.0;                            // dual-Dirac jitter: the instant moves by +-dj/2 seconds
  std::vector<std::string> aggressors;        // --aggressor FILE[:TXP,TXN,RXP,RXN], in order
  std::vector<double> aggressor_phases;       // --aggressor-phase, UI, one per aggressor when given
  std::vector<parameter_choice> fixed;        // tune --fix: leaves held at a value
  std::vector<std::string> free_names;        // tune --free: the only leaves moved, when given
  std::optional<std::string> write_ami_path;  // tune --write-ami
  bool time_domain = true;                    // false: the statistical eye only (--statistical-only)
  bool bits_given = false;                    // sweep: a time-domain eye only when --bits is given
  bool show_progress = true;                  // false for runs that are cases of a sweep
  // sweep: the lists whose every combination is a case.
  std::vector<std::string> channel_list;
  std::vector<double> bit_time_list;
  std::vector<std::string> ami_list;
  std::vector<std::pair<std::string, std::vector<std::string>>> set_lists;  // name, values
  bool tune_cases = false;
  int jobs = 0;  // 0: every core
  std::optional<std::string> json_lines_path;
  std::optional<std::string> csv_path;
  std::optional<std::string> emit_commands_dir;
  std::optional<std::string> collect_dir;
};

}  // namespace tapline::host
