#include "tools/host/driving/ami_model.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/host/output/host_error.h"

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

// While alive, whatever the model prints to standard output lands on
// standard error, so that the host's own standard output (JSON) stays clean.
// Both streams are flushed at each switch so no line crosses over.
class standard_output_to_error {
 public:
  explicit standard_output_to_error(bool active) {
    if (!active) return;
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~standard_output_to_error() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  standard_output_to_error(const standard_output_to_error&) = delete;
  standard_output_to_error& operator=(const standard_output_to_error&) = delete;

 private:
  int saved_ = -1;
};

std::string trimmed_message(const char* text) {
  if (text == nullptr) return {};
  std::string message(text);
  std::size_t first = message.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return message.substr(first, message.find_last_not_of(" \t\r\n") - first + 1);
}

// Closes the instance however the run ends.
struct instance_closer {
  const ami_library& model;
  void* instance;
  ~instance_closer() { model.close(instance); }
};

}  // namespace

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

simulation_result simulate(const ami_library& model, const simulation_setup& setup,
                           std::vector<double> waveform, const progress_callback& progress) {
  standard_output_to_error diversion(setup.model_output_to_stderr);
  // The simulator owns these buffers; the model may only read them.
  std::vector<double> impulse = setup.impulse;
  std::vector<char> parameters(setup.parameters.begin(), setup.parameters.end());
  parameters.push_back('\0');
  char* parameters_out = nullptr;
  char* message = nullptr;
  void* instance = nullptr;
  long initialised = model.init(impulse.data(), static_cast<long>(impulse.size()), 0, setup.sample_interval,
                                setup.bit_time, parameters.data(), &parameters_out, &instance, &message);
  simulation_result result;
  result.message = trimmed_message(message);
  if (initialised == 0) {
    throw host_error(exit_code::model_failed,
                     "AMI_Init failed: " + (result.message.empty() ? "(no message)" : result.message));
  }
  instance_closer closer{model, instance};
  std::vector<double> clock_times(std::min(static_cast<std::size_t>(setup.block_size), waveform.size()) + 1,
                                  0.0);
  for (std::size_t start = 0; start < waveform.size(); start += static_cast<std::size_t>(setup.block_size)) {
    std::size_t size = std::min(static_cast<std::size_t>(setup.block_size), waveform.size() - start);
    if (model.get_wave(waveform.data() + start, static_cast<long>(size), clock_times.data(), &parameters_out,
                       instance) == 0)
      throw host_error(exit_code::model_failed,
                       "AMI_GetWave failed on the block starting at sample " + std::to_string(start));
    if (progress) progress(start + size, waveform.size());
  }
  // An unstable feedback setting runs away to infinity; nothing can be measured then.
  auto not_finite =
      std::find_if(waveform.begin(), waveform.end(), [](double sample) { return !std::isfinite(sample); });
  if (not_finite != waveform.end())
    throw host_error(exit_code::model_failed, "the model's output is not finite from sample " +
                                                  std::to_string(not_finite - waveform.begin()) +
                                                  " on (unstable feedback taps?)");
  result.equalized = std::move(waveform);
  return result;
}

}  // namespace tapline::host
