#pragma once

#include <cstdint>
#include <string>

#include "tools/host/cli/command_line.h"
#include "tools/host/analysis/eye_measure.h"

namespace tapline::host {

// What one run of demo or run found, for the table or the JSON.
struct run_report {
  std::string model_path;
  std::string ami_path;
  std::string parameters;
  std::string model_message;
  std::string stimulus;  // e.g. "PRBS-7, 4000 bits" or the input file
  std::string channel;   // "built-in" or the impulse file
  double bit_time = 0.0;
  double sample_interval = 0.0;
  int samples_per_ui = 0;
  long block_size = 0;
  std::int64_t ignore_bits = 0;
  std::size_t samples = 0;
  eye_measurement before;
  eye_measurement after;
  std::string svg_path;     // empty when none was written
  std::string output_path;  // empty when none was written
};

// The model and .ami a run uses when none is given: the ones next to the
// program (build tree or installed kit), else the project's own .ami.
std::string default_model_path();
std::string default_ami_path();

// The sample interval for bit_time and samples_per_ui, nudged down where the
// division rounds up, so that a model truncating bit_time / sample_interval
// gets samples_per_ui back exactly.
double exact_sample_interval(double bit_time, int samples_per_ui);

// The parameter string of tapline params.
std::string parameter_string_for(const run_options& options);

// Builds or reads the waveform, drives the model, measures both eyes and
// writes the requested files. Throws host_error on any failure.
run_report run_simulation(const run_options& options);

std::string report_table(const run_report& report);
std::string report_json(const run_report& report);

}  // namespace tapline::host
