#pragma once

#include <optional>

#include "tools/host/base/modulation.h"

namespace tapline::host {

// What a link's eyes are judged under: the target BER, the noise at the
// receiver input, the sampling clock's jitter and the modulation. Empty
// optionals take the command's default (tune's noise, the .ami's Modulation).
struct eye_conditions {
  double ber = 1e-12;
  std::optional<double> noise_rms;    // volts rms on each sample at the receiver input
  std::optional<modulation> symbols;  // the .ami's Modulation, else NRZ, when empty
  double rj = 0.0;                    // random jitter of the sampling instant, seconds rms
  double dj = 0.0;                    // dual-Dirac jitter: the instant moves by +-dj/2 seconds
  bool operator==(const eye_conditions&) const = default;
};

}  // namespace tapline::host
