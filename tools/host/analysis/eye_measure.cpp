#include "tools/host/analysis/eye_measure.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "tools/host/output/host_error.h"

namespace tapline::host {

namespace {

class folded_wave {
 public:
  explicit folded_wave(const eye_fold& fold)
      : wave_(*fold.wave),
        a_(fold.samples_per_ui),
        first_(fold.first_sample),
        uis_((static_cast<std::int64_t>(wave_.size()) - first_) / a_) {}

  std::int64_t unit_intervals() const { return uis_; }

  // The sample at a phase of a UI, or NaN past either end of the waveform.
  double at(std::int64_t ui, int phase) const {
    std::int64_t index = first_ + ui * a_ + phase;
    if (index < first_ || index >= static_cast<std::int64_t>(wave_.size())) return std::nan("");
    return wave_[static_cast<std::size_t>(index)];
  }

  double mean() const {
    auto begin = wave_.begin() + first_;
    return std::accumulate(begin, wave_.end(), 0.0) / static_cast<double>(wave_.end() - begin);
  }

  int widest_phase(double threshold) const {
    int best = 0;
    double best_spread = -1.0;
    for (int phase = 0; phase < a_; ++phase) {
      double spread = 0.0;
      for (std::int64_t ui = 0; ui < uis_; ++ui) spread += std::abs(at(ui, phase) - threshold);
      if (spread > best_spread) {
        best_spread = spread;
        best = phase;
      }
    }
    return best;
  }

  int samples_per_ui() const { return a_; }

 private:
  const std::vector<double>& wave_;
  int a_;
  std::int64_t first_;
  std::int64_t uis_;
};

struct opening {
  double lowest_one = std::numeric_limits<double>::infinity();
  double highest_zero = -std::numeric_limits<double>::infinity();
  double height() const { return lowest_one - highest_zero; }
};

opening opening_at(const folded_wave& wave, const std::vector<bool>& ones, int centre, int offset) {
  opening result;
  for (std::int64_t ui = 0; ui < wave.unit_intervals(); ++ui) {
    double sample = wave.at(ui, centre + offset);
    if (std::isnan(sample)) continue;
    if (ones[static_cast<std::size_t>(ui)]) {
      result.lowest_one = std::min(result.lowest_one, sample);
    } else {
      result.highest_zero = std::max(result.highest_zero, sample);
    }
  }
  return result;
}

int open_phases(const folded_wave& wave, const std::vector<bool>& ones, int centre, int direction) {
  // At most one UI in all: half a UI after the centre, the rest before it.
  int limit = direction > 0 ? wave.samples_per_ui() / 2 : (wave.samples_per_ui() - 1) / 2;
  int count = 0;
  for (int offset = direction; std::abs(offset) <= limit; offset += direction) {
    if (!(opening_at(wave, ones, centre, offset).height() > 0.0)) break;
    ++count;
  }
  return count;
}

}  // namespace

eye_measurement measure_eye(const eye_fold& fold) {
  folded_wave wave(fold);
  if (wave.unit_intervals() < 2)
    throw host_error(exit_code::bad_input,
                     "the waveform holds " + std::to_string(wave.unit_intervals()) +
                         " unit intervals after the ignored bits; an eye needs at least 2");
  eye_measurement eye;
  eye.unit_intervals = wave.unit_intervals();
  eye.threshold = wave.mean();
  eye.centre_phase = wave.widest_phase(eye.threshold);
  std::vector<bool> ones(static_cast<std::size_t>(wave.unit_intervals()));
  for (std::int64_t ui = 0; ui < wave.unit_intervals(); ++ui)
    ones[static_cast<std::size_t>(ui)] = wave.at(ui, eye.centre_phase) > eye.threshold;
  opening centre = opening_at(wave, ones, eye.centre_phase, 0);
  bool both_levels = std::isfinite(centre.height());
  eye.lowest_one = both_levels ? centre.lowest_one : eye.threshold;
  eye.highest_zero = both_levels ? centre.highest_zero : eye.threshold;
  eye.eye_height = eye.lowest_one - eye.highest_zero;
  if (eye.eye_height > 0.0) {
    eye.open_before = open_phases(wave, ones, eye.centre_phase, -1);
    eye.open_after = open_phases(wave, ones, eye.centre_phase, +1);
    eye.eye_width_ui = static_cast<double>(eye.open_before + 1 + eye.open_after) / fold.samples_per_ui;
  }
  return eye;
}

}  // namespace tapline::host
