#pragma once

#include <vector>

namespace tapline::host {

// The sampling instant's jitter as weights of whole-sample offsets: sampling
// at phi + tau, with the received value's distribution interpolated linearly
// between the two sampled phases around it, is the mixture of the
// distributions at phi + j with weight w_j = E[hat(tau - j)], hat the
// triangle of half-width one sample. weights[k] belongs to offset first + k.
struct jitter_weights {
  int first = 0;
  std::vector<double> weights;
};

// tau = d + g: d dual Dirac at +-dj_samples/2 (each half the time), g
// Gaussian of rms rj_samples. Offsets whose hat lies wholly beyond 12 rms of
// both Diracs are left out (at most 2e-33 of the mass). Without jitter: {1}
// at offset 0.
jitter_weights sampling_jitter_weights(double rj_samples, double dj_samples);

}  // namespace tapline::host
