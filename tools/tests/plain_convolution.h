#pragma once

// The plain whole-waveform arithmetic the streaming link is held to.

#include <cmath>
#include <vector>

#include "tools/host/signals/received_signal.h"

namespace tapline::host {

// A hand-made channel: a smooth main lobe, a reflection later on and a
// slowly decaying tail, so that every tap matters.
inline std::vector<double> hand_made_impulse(std::size_t length, int samples_per_ui) {
  std::vector<double> impulse(length);
  double span_ui = static_cast<double>(length) / samples_per_ui;
  for (std::size_t k = 0; k < length; ++k) {
    double t = static_cast<double>(k) / samples_per_ui;
    double reflection = t - 0.6 * span_ui;
    impulse[k] = 1e9 * (std::exp(-0.5 * (t - 3.0) * (t - 3.0)) + 0.2 * std::exp(-reflection * reflection) +
                        0.05 * std::exp(-t / (0.3 * span_ui)));
  }
  return impulse;
}

// y[n] = dt * sum over k of h[k] * x[n - k], x zero before it starts.
inline std::vector<double> convolved_directly(const std::vector<double>& sent,
                                              const std::vector<double>& impulse, double dt) {
  std::vector<double> received(sent.size(), 0.0);
  for (std::size_t n = 0; n < sent.size(); ++n) {
    double sum = 0.0;
    for (std::size_t k = 0; k < impulse.size() && k <= n; ++k) sum += impulse[k] * sent[n - k];
    received[n] = sum * dt;
  }
  return received;
}

// The whole received waveform, prepared and rendered a chunk at a time.
inline std::vector<double> rendered(received_signal& signal, std::size_t chunk_samples) {
  std::vector<double> wave;
  signal_chunk chunk;
  while (signal.prepare(chunk, chunk_samples)) {
    signal.render(chunk);
    wave.insert(wave.end(), chunk.received.begin(), chunk.received.end());
  }
  return wave;
}

}  // namespace tapline::host
