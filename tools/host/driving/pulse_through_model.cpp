#include "tools/host/driving/pulse_through_model.h"

#include <algorithm>

namespace tapline::host {

namespace {

// A pulse or unit sample measures the victim's path alone: AMI_Init gets its column only.
std::vector<double> through_model(const ami_library& model, const simulation_setup& setup,
                                  std::vector<double> wave) {
  simulation_setup victim_only = setup;
  victim_only.aggressor_impulses.clear();
  ami_session session(model, victim_only);
  session.equalize(wave.data(), wave.size());
  return wave;
}

}  // namespace

std::vector<double> equalized_pulse(const ami_library& model, const simulation_setup& setup,
                                    const std::vector<double>& pulse, std::size_t trailing_samples) {
  std::vector<double> wave(pulse);
  wave.resize(pulse.size() + trailing_samples, 0.0);
  return through_model(model, setup, std::move(wave));
}

std::vector<double> unit_sample_response(const ami_library& model, const simulation_setup& setup,
                                         std::size_t length) {
  std::vector<double> wave(length, 0.0);
  if (!setup.noise_input.empty()) {
    wave.resize(std::max(length, setup.noise_input.size() + length), 0.0);
    std::copy(setup.noise_input.begin(), setup.noise_input.end(), wave.begin());
  } else if (!wave.empty()) {
    wave[0] = 1.0;
  }
  return through_model(model, setup, std::move(wave));
}

}  // namespace tapline::host
