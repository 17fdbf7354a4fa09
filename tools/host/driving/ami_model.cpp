#include "tools/host/driving/ami_model.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/host/base/host_error.h"

namespace tapline::host {

namespace {

template <typename Function>
Function resolve(void* handle, const char* name, const std::string& path) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr)
    throw host_error(exit_code::model_failed, "model '" + path + "' has no symbol " + name);
  return reinterpret_cast<Function>(symbol);
}

// Whether every sample is finite, in one pass of integer lanes: adding one
// to a sample's exponent field carries into its sign bit only when the
// field is all ones (an infinity or a NaN), so the OR of those sums has its
// top bit set iff some sample is not finite. Four lanes of two, so that the
// loop is bound by its loads rather than by one chain of ORs.
bool all_finite(const double* samples, std::size_t count) {
  using lanes = std::uint64_t __attribute__((vector_size(16)));
  constexpr std::uint64_t kExponent = 0x7ff0000000000000, kExponentOne = 0x0010000000000000;
  constexpr std::size_t kWidth = sizeof(lanes) / sizeof(double), kStep = 4 * kWidth;
  lanes carries[4] = {};
  std::size_t i = 0;
  for (; i + kStep <= count; i += kStep)
    for (std::size_t k = 0; k < 4; ++k) {
      lanes bits;
      std::memcpy(&bits, samples + i + k * kWidth, sizeof bits);
      carries[k] |= (bits & kExponent) + kExponentOne;
    }
  lanes all = carries[0] | carries[1] | carries[2] | carries[3];
  std::uint64_t carry = all[0] | all[1];
  for (; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    carry |= (bits & kExponent) + kExponentOne;
  }
  return (carry >> 63) == 0;
}

// The first sample that is not a finite number; count when all are.
std::size_t first_not_finite(const double* samples, std::size_t count) {
  if (all_finite(samples, count)) return count;
  return static_cast<std::size_t>(
      std::find_if(samples, samples + count, [](double sample) { return !std::isfinite(sample); }) - samples);
}

// A channel or waveform so large that its samples overflow is no fault of the model.
host_error input_not_finite(std::int64_t sample) {
  return host_error(exit_code::bad_input,
                    "the model's input is not finite from sample " + std::to_string(sample) +
                        " on (the channel or the waveform sent through it is too large)");
}

// An unstable feedback setting runs away to infinity; nothing can be measured then.
host_error output_not_finite(std::int64_t sample) {
  return host_error(exit_code::model_failed, "the model's output is not finite from sample " +
                                                 std::to_string(sample) + " on (unstable feedback taps?)");
}

// The error made for the stream's index of the first sample that is not finite, if any.
void refuse_not_finite(std::int64_t first_sample, const double* samples, std::size_t count,
                       host_error (*error)(std::int64_t)) {
  if (std::size_t at = first_not_finite(samples, count); at < count)
    throw error(first_sample + static_cast<std::int64_t>(at));
}

std::string trimmed_message(const char* text) {
  if (text == nullptr) return {};
  std::string message(text);
  std::size_t first = message.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return message.substr(first, message.find_last_not_of(" \t\r\n") - first + 1);
}

std::size_t matrix_row_size(const simulation_setup& setup) {
  std::size_t row_size = setup.impulse.size();
  for (const std::vector<double>& column : setup.aggressor_impulses)
    row_size = std::max(row_size, column.size());
  return row_size;
}

// Column 0 the victim's impulse, then the aggressors', each zero-padded to row_size.
std::vector<double> impulse_matrix(const simulation_setup& setup, std::size_t row_size) {
  std::vector<double> matrix((1 + setup.aggressor_impulses.size()) * row_size, 0.0);
  std::copy(setup.impulse.begin(), setup.impulse.end(), matrix.begin());
  for (std::size_t column = 0; column < setup.aggressor_impulses.size(); ++column) {
    const std::vector<double>& impulse = setup.aggressor_impulses[column];
    std::copy(impulse.begin(), impulse.end(),
              matrix.begin() + static_cast<std::ptrdiff_t>((column + 1) * row_size));
  }
  return matrix;
}

// Set while a console_silence holds standard output.
std::atomic<bool> g_console_silenced{false};

}  // namespace

console_diversion::console_diversion(const simulation_setup& setup) {
  if (g_console_silenced || (!setup.model_output_to_stderr && !setup.model_output_discarded)) return;
  std::fflush(stdout);
  int target = setup.model_output_discarded ? open("/dev/null", O_WRONLY) : STDERR_FILENO;
  if (target < 0) return;
  saved_ = dup(STDOUT_FILENO);
  if (saved_ >= 0) dup2(target, STDOUT_FILENO);
  if (target != STDERR_FILENO) ::close(target);
}

console_diversion::~console_diversion() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

console_silence::console_silence() {
  simulation_setup discarded;
  discarded.model_output_discarded = true;
  diversion_ = std::make_unique<console_diversion>(discarded);
  g_console_silenced = true;
}

console_silence::~console_silence() {
  g_console_silenced = false;
  diversion_.reset();
}

ami_library::ami_library(const std::string& path) {
  // A bare file name is a file here, as a simulator reads it, not a name for
  // the loader to look up on the library path.
  std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  // RTLD_NODELETE: a model carrying its own C++ runtime keeps process-long
  // allocations in its static data; unmapping it would orphan them.
  handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw host_error(exit_code::model_failed,
                     "cannot load model '" + path + "': " + (reason != nullptr ? reason : "unknown reason"));
  }
  try {
    init = resolve<ami_init_function>(handle_, "AMI_Init", path);
    get_wave = resolve<ami_get_wave_function>(handle_, "AMI_GetWave", path);
    close = resolve<ami_close_function>(handle_, "AMI_Close", path);
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

ami_library::~ami_library() { dlclose(handle_); }

ami_session::ami_session(const ami_library& model, const simulation_setup& setup)
    : model_(model), setup_(setup), parameters_(setup.parameters.begin(), setup.parameters.end()) {
  parameters_.push_back('\0');
  std::size_t row_size = matrix_row_size(setup_);
  impulse_matrix_ = impulse_matrix(setup_, row_size);
  console_diversion diversion(setup_);
  char* message = nullptr;
  long initialised = model_.init(impulse_matrix_.data(), static_cast<long>(row_size),
                                 static_cast<long>(setup_.aggressor_impulses.size()), setup_.sample_interval,
                                 setup_.bit_time, parameters_.data(), &parameters_out_, &instance_, &message);
  message_ = trimmed_message(message);
  if (initialised == 0)
    throw host_error(exit_code::model_failed,
                     "AMI_Init failed: " + (message_.empty() ? "(no message)" : message_));
}

ami_session::~ami_session() { model_.close(instance_); }

// Each block is checked as it goes into the model and as it comes out,
// while it is in cache, with the errors of checking the whole input first,
// then equalising every block, then checking the whole output: an input
// that is not finite anywhere comes before a failing call, which comes
// before an output that is not finite.
void ami_session::equalize(double* samples, std::size_t count) {
  console_diversion diversion(setup_);
  auto block_size = static_cast<std::size_t>(setup_.block_size);
  if (clock_times_.size() < std::min(block_size, count) + 1)
    clock_times_.resize(std::min(block_size, count) + 1);
  bool checking = !setup_.checked_by_caller;
  std::size_t first_bad_output = count;
  for (std::size_t start = 0; start < count; start += block_size) {
    std::size_t size = std::min(block_size, count - start);
    auto first = samples_done_ + static_cast<std::int64_t>(start);
    if (checking) refuse_input_not_finite(first, samples + start, size);
    if (model_.get_wave(samples + start, static_cast<long>(size), clock_times_.data(), &parameters_out_,
                        instance_) == 0) {
      if (checking)
        refuse_input_not_finite(first + static_cast<std::int64_t>(size), samples + start + size,
                                count - start - size);
      throw host_error(exit_code::model_failed,
                       "AMI_GetWave failed on the block starting at sample " + std::to_string(first));
    }
    if (!checking) continue;
    if (std::size_t at = first_not_finite(samples + start, size); first_bad_output == count && at < size)
      first_bad_output = start + at;
  }
  if (first_bad_output < count)
    throw output_not_finite(samples_done_ + static_cast<std::int64_t>(first_bad_output));
  samples_done_ += static_cast<std::int64_t>(count);
}

void refuse_input_not_finite(std::int64_t first_sample, const double* samples, std::size_t count) {
  refuse_not_finite(first_sample, samples, count, input_not_finite);
}

void refuse_output_not_finite(std::int64_t first_sample, const double* samples, std::size_t count) {
  refuse_not_finite(first_sample, samples, count, output_not_finite);
}

}  // namespace tapline::host
