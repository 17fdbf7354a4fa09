#pragma once

#include <optional>

#include "tools/host/base/modulation.h"

namespace tapline::host {

// The noise of every command when --noise-rms is not given: volts rms on
// each sample at the receiver input. With none at all every BER contour of
// a statistical eye coincides; 2 mV makes them mean something.
inline constexpr double kDefaultNoiseRms = 2e-3;

// What a link's eyes are judged under: the target BER, the noise at the
// receiver input, the sampling clock's jitter and the modulation. Empty
// optionals take the default (kDefaultNoiseRms, the .ami's Modulation).
struct eye_conditions {
  double ber = 1e-12;
  std::optional<double> noise_rms;    // volts rms on each sample at the receiver input
  std::optional<modulation> symbols;  // the .ami's Modulation, else NRZ, when empty
  double rj = 0.0;                    // random jitter of the sampling instant, seconds rms
  double dj = 0.0;                    // dual-Dirac jitter: the instant moves by +-dj/2 seconds
  double noise_or_default() const { return noise_rms.value_or(kDefaultNoiseRms); }
  bool operator==(const eye_conditions&) const = default;
};

}  // namespace tapline::host
