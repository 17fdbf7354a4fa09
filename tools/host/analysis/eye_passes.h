#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/host/analysis/early_openings.h"
#include "tools/host/analysis/eye_density.h"
#include "tools/host/analysis/eye_measure.h"
#include "tools/host/base/eye_figures.h"
#include "tools/host/base/modulation.h"

namespace tapline::host {

// The time-domain eye of one waveform, measured over at most count()
// passes of the same measured samples: each pass's accumulators are made
// from the results of the passes before, fed every block of the pass, and
// finished when it ends. Each accumulator takes one call a block, so that
// its per-sample loop stays tight. An NRZ eye whose widest phase stands out
// after the first pass (early_centre) leaves out the centre's pass; one not
// drawn also gathers its openings in the first pass (early_openings) and,
// when those are the openings' pass's, needs no other pass: the figures are
// the same either way.
class eye_passes {
 public:
  // drawn: the last pass also gathers the eye diagram's traces.
  eye_passes(int samples_per_ui, modulation symbols, bool drawn);
  // The passes' sink lists point at this object's own accumulators.
  eye_passes(const eye_passes&) = delete;
  eye_passes& operator=(const eye_passes&) = delete;

  static constexpr int count() { return kEyePasses; }
  // The passes still to be fed, as far as known: count() at first, 0 once
  // measured; 1 while the openings gathered ahead may make the pass being
  // fed the last.
  int passes_left() const { return gathering_ahead() ? 1 : count() - pass_; }
  // A block of the current pass's measured samples; nothing once measured.
  void add(const double* samples, std::size_t count);
  // The current pass's accumulators (none once measured), for a caller that
  // feeds each of them on its own instead of add(): each must see every
  // block of the pass in order, but they change nothing of each other's.
  std::vector<eye_sink*> pass_sinks() const {
    return measured() ? std::vector<eye_sink*>{} : sinks_[static_cast<std::size_t>(pass_)];
  }
  // Throws host_error (bad input) at the end of the first pass if it
  // measured fewer than two UIs. Nothing once measured.
  void end_pass();

  // After the last pass (until then an empty eye and no eyes): the smallest
  // eye (NRZ's only one), every eye lowest first, and, when drawn, the eye
  // diagram.
  eye_measurement eye() const;
  std::vector<eye_measurement> eyes() const;
  eye_panel panel() const;

 private:
  bool measured() const { return pass_ == count(); }
  bool gathering_ahead() const { return !measured() && early_openings_ && early_openings_->gathering(); }
  // Ends the passes when the openings gathered ahead are those at centre.
  bool take_early_openings(int centre);
  void start_pass();
  void start_statistics();
  void start_centre_search();
  void start_openings();
  void start_openings_at(int centre, std::vector<double> thresholds);
  // Each pass's accumulators, made from the results of the passes before it.
  static constexpr std::array<void (eye_passes::*)(), kEyePasses> kStarts{
      &eye_passes::start_statistics, &eye_passes::start_centre_search, &eye_passes::start_openings};

  // An accumulator is fed in the pass it names.
  template <class Accumulator>
  void feed(Accumulator& accumulator) {
    sinks_[static_cast<std::size_t>(Accumulator::pass)].push_back(&accumulator);
  }
  voltage_range diagram_range() const;

  int a_;
  modulation symbols_;
  bool drawn_;
  int pass_ = 0;
  std::array<std::vector<eye_sink*>, kEyePasses> sinks_;
  waveform_statistics statistics_;
  std::optional<early_centre> early_;
  std::optional<centre_search> search_;
  std::optional<early_openings> early_openings_;
  std::optional<eye_openings> openings_;
  std::vector<eye_measurement> eyes_;  // once measured
  std::optional<eye_density> density_;
};

// The passes over a waveform held whole, from first_sample on, in one block.
eye_measurement measure_eye(const std::vector<double>& wave, int samples_per_ui, std::int64_t first_sample);
// The same for the given modulation: every eye, lowest first.
std::vector<eye_measurement> measure_eye(const std::vector<double>& wave, int samples_per_ui,
                                         std::int64_t first_sample, modulation symbols_as);

}  // namespace tapline::host
