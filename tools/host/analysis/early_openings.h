#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/host/analysis/eye_measure.h"
#include "tools/host/base/eye_figures.h"

namespace tapline::host {

// Pass one, NRZ: the openings' pass gathered ahead, so that an eye whose
// centre early_centre proves needs no pass after the first. The centre and
// the threshold are not known until the pass ends, so both are guessed
// from the first kPrefixUnitIntervals UIs (held back until then): the
// centre search's widest phase over them, with their mean as the
// threshold. Each UI is then decided against the guess, but for those
// whose centre sample lies within a band round it: their windows are set
// aside (at most kAsideSamples in all; a full store narrows the band round
// the mean so far), to be decided against the whole waveform's mean at the
// end. Where the centre is the guessed one and the mean lies inside the
// band, every UI decided against the guess is decided as the mean decides
// it, and the edges are those of the openings' pass: an edge does not
// depend on the order its UIs are added in, but for the sign of a zero.
// That sign changes no figure off the centre, where an edge counts only
// through an opening above zero; a zero edge at the centre gives no eye.
class early_openings final : public eye_sink {
 public:
  static constexpr eye_pass pass = eye_pass::statistics;
  static constexpr std::int64_t kPrefixUnitIntervals = 4096;
  // The band's half width, as a share of the first UIs' range.
  static constexpr double kBandShare = 1.0 / 32.0;
  static constexpr std::size_t kAsideSamples = std::size_t{1} << 18;
  // A full store narrows the band (at most this many times) before the
  // eye is given up.
  static constexpr int kMostNarrowings = 8;
  explicit early_openings(int samples_per_ui);
  void add(const double* samples, std::size_t count) override;
  void finish() override;
  // False once the set-aside windows outgrew their store: no eye then.
  bool gathering() const { return !given_up_; }
  // The eyes the openings' pass would measure at this centre with this
  // threshold (the whole waveform's mean), when they are the ones gathered;
  // none when they may not be.
  std::optional<std::vector<eye_measurement>> eyes(int centre, double threshold) const;

 private:
  void guess();
  void add_to_windows(const double* samples, std::size_t count);
  void add_window(const double* window);
  // Adds the window to the edges when the band decides its level.
  bool decided_by_band(const double* window);
  void narrow();
  void give_up();

  int a_;
  std::vector<double> prefix_;  // the first UIs, until the guess is made
  int centre_ = 0;
  double band_low_ = 0.0, band_high_ = 0.0;
  std::optional<ui_windows> windows_;
  eye_edges edges_;
  std::vector<double> aside_;  // the windows set aside, one after another
  bool given_up_ = false;
  int narrowings_ = 0;
  std::int64_t samples_ = 0;
  double sum_ = 0.0;  // of the samples so far, for the band's narrowing
};

}  // namespace tapline::host
