#pragma once

#include <vector>

namespace tapline::host {

// The samples of a pulse response one UI apart at one phase: values[main]
// is the main cursor, values[main - 1] the first pre-cursor.
struct symbol_cursors {
  std::vector<double> values;
  int main = 0;
};

// The taps of a symbol-spaced equaliser
//   H(z) = (f[0] + f[1] z^-1 + ...) / (1 - b[0] z^-1 - b[1] z^-2 - ...),
// z^-1 being one UI, whose main output cursor comes through f[main_tap].
struct equalizer_taps {
  std::vector<double> fwd;
  std::vector<double> bwd;
};

// The textbook recipe: the feed-forward taps up to the main tap force the
// pre-cursors they reach to 0 and the main cursor to 1 (the later ones stay
// 0), then the feedback taps cancel the first post-cursors of that result
// (e[1..B] = 0, the earlier cursors taken as the feed-forward stage left them).
equalizer_taps textbook_taps(const symbol_cursors& cursors, int fwd_count, int main_tap, int bwd_count);

// The least-squares (MMSE) equaliser for a target of one main cursor of 1:
// the feed-forward taps minimise the squared cursors outside the feedback's
// reach plus noise_weight * |f|^2 (noise_weight: noise power over signal
// power at the input), and the feedback taps then cancel the first
// post-cursors as in textbook_taps.
equalizer_taps least_squares_taps(const symbol_cursors& cursors, int fwd_count, int main_tap, int bwd_count,
                                  double noise_weight);

}  // namespace tapline::host
