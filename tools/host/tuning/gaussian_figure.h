#pragma once

#include <vector>

#include "tools/host/base/modulation.h"
#include "tools/host/tuning/cursor_equalizer.h"

namespace tapline::host {

// The link as a symbol-spaced equaliser sees it at a few sampling phases:
// at each, the samples one UI apart of the channel's pulse and of each
// aggressor's at the same instants. A symbol-spaced equaliser acts on each
// such sequence alone, so these give its output cursors exactly.
struct phase_sequences {
  std::vector<std::vector<double>> victim;                   // per phase
  std::vector<std::vector<std::vector<double>>> aggressors;  // per aggressor, per phase
};

// The sequences at `phases` phases per UI, aligned on the pulse's largest
// sample as decimated_pulse aligns them (every sample when phases does not
// divide samples_per_ui); an aggressor held `shift` samples late is sampled
// `shift` samples early, as the statistical eye places it.
phase_sequences phase_sequences_of(const std::vector<double>& pulse, int samples_per_ui, int phases,
                                   const std::vector<std::vector<double>>& aggressors,
                                   const std::vector<int>& shifts);

// What the Gaussian figure counts besides the cursors.
struct gaussian_conditions {
  double amplitude = 0.5;  // the outer levels, volts
  double noise_rms = 0.0;  // volts on each sample at the equaliser's input
  double ber = 1e-12;
  modulation symbols = modulation::nrz;
  int tail_ui = 800;  // the feedback's output is followed this far past each sequence
};

// The Q of a BER: BER = erfc(Q / sqrt 2) / 2.
double q_of_ber(double ber);

// A cheap figure of merit, the opening ratio a Gaussian sum predicts, as
// figures of merit for serial links count it: at each phase the level
// spacing s (2A c0 for NRZ, a third of it for PAM4, c0 the sequence's
// largest output) less 2 Q sigma, over s; sigma^2 the symbols' variance
// times the other cursors' squares (and every aggressor cursor's) plus the
// noise times the equaliser's noise gain, squared. The best phase's. It
// ranks tap sets only: the statistical eye judges the chosen few. A shut
// eye keeps its ratio below -1 too, so that a search from far off can climb
// towards an open one; a main cursor that is positive at no phase scores
// -infinity.
double gaussian_opening_ratio(const phase_sequences& link, const equalizer_taps& taps,
                              const gaussian_conditions& conditions);

}  // namespace tapline::host
