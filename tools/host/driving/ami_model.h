#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tapline::host {

// The three IBIS-AMI entry points, as a simulator declares them.
using ami_init_function = long (*)(double*, long, long, double, double, char*, char**, void**, char**);
using ami_get_wave_function = long (*)(double*, long, double*, char**, void*);
using ami_close_function = long (*)(void*);

// An IBIS-AMI model library loaded by path with dlopen; unloaded on destruction.
// Throws host_error (model failed) with the loader's reason when the library
// does not load or lacks one of the three symbols.
class ami_library {
 public:
  explicit ami_library(const std::string& path);
  ~ami_library();
  ami_library(const ami_library&) = delete;
  ami_library& operator=(const ami_library&) = delete;

  ami_init_function init = nullptr;
  ami_get_wave_function get_wave = nullptr;
  ami_close_function close = nullptr;

 private:
  void* handle_ = nullptr;
};

// What a simulation hands the model and how it cuts the waveform.
struct simulation_setup {
  std::vector<double> impulse;                          // the victim's, 1/s, one sample interval apart
  std::vector<std::vector<double>> aggressor_impulses;  // on the same time grid as impulse
  std::string parameters;                               // the AMI_parameters_in string
  double sample_interval = 0.0;
  double bit_time = 0.0;
  long block_size = 1024;
  bool model_output_to_stderr = false;  // keeps the host's own standard output clean
  bool model_output_discarded = false;  // for the repeated passes over a stream
  // For a repeated pass: the caller checks the model's input and output
  // (refuse_input_not_finite, refuse_output_not_finite) off its thread.
  bool checked_by_caller = false;
  // One sample of noise at the receiver input as the model receives it, through
  // the CTLE and filter ahead of it; empty: the model's input is the receiver's.
  std::vector<double> noise_input;
};

// While alive, whatever the model prints to standard output lands on
// standard error, so that the host's own standard output (JSON) stays clean,
// or nowhere, for a pass whose console lines were already shown. Both
// streams are flushed at each switch so no line crosses over. It redirects
// the process's standard output: sessions on several threads at once take
// one diversion around them all, not one each.
class console_diversion {
 public:
  explicit console_diversion(const simulation_setup& setup);
  ~console_diversion();
  console_diversion(const console_diversion&) = delete;
  console_diversion& operator=(const console_diversion&) = delete;

 private:
  int saved_ = -1;
};

// While alive, whatever any model prints to standard output goes nowhere,
// for the whole process, and every console_diversion stands aside: runs on
// several threads at once (a sweep's cases) then never redirect standard
// output against each other. Take one, on one thread, around them all.
class console_silence {
 public:
  console_silence();
  ~console_silence();
  console_silence(const console_silence&) = delete;
  console_silence& operator=(const console_silence&) = delete;

 private:
  std::unique_ptr<console_diversion> diversion_;
};

// Throw host_error as ami_session does when a sample of the model's input
// (bad input) or output (model failed) is not finite; first_sample is the
// stream's index of samples[0].
void refuse_input_not_finite(std::int64_t first_sample, const double* samples, std::size_t count);
void refuse_output_not_finite(std::int64_t first_sample, const double* samples, std::size_t count);

// One model instance driven as a simulator does: AMI_Init with the impulse
// matrix and the parameter string on construction, AMI_GetWave on
// consecutive blocks of one waveform, AMI_Close on destruction. Throws
// host_error (model failed) when AMI_Init or AMI_GetWave returns 0 (the
// AMI_Init failure carries the model's msg text) or, unless the caller
// checks them, when the input or the output is not finite. The impulse matrix is the
// IBIS-AMI one: column 0 the victim's impulse, then one column per
// aggressor, each row_size samples (the longest of them; shorter ones end
// in zeros), stored column after column.
class ami_session {
 public:
  ami_session(const ami_library& model, const simulation_setup& setup);
  ~ami_session();
  ami_session(const ami_session&) = delete;
  ami_session& operator=(const ami_session&) = delete;

  // The msg text of AMI_Init, without surrounding blanks.
  const std::string& message() const { return message_; }

  // Equalises the next samples of the stream in place, in AMI_GetWave calls
  // of at most block_size samples.
  void equalize(double* samples, std::size_t count);

 private:
  const ami_library& model_;
  simulation_setup setup_;
  std::vector<double> impulse_matrix_;  // the model may change it in place
  std::vector<char> parameters_;
  std::vector<double> clock_times_;
  char* parameters_out_ = nullptr;
  void* instance_ = nullptr;
  std::string message_;
  std::int64_t samples_done_ = 0;
};

}  // namespace tapline::host
