/*
 * Runs a small state machine over repeated feeds of the same samples: pass_ picks both the sink
 * list that add feeds and the kStarts entry that fills it. end_pass finishes the current sinks,
 * then starts the next pass, whose start function may itself move pass_ further on. The caller
 * alternates add and end_pass until no pass is left, and eyes_ then holds the result.
 */
#include "tools/host/analysis/eye_passes.h"

namespace tapline::host {

eye_passes::eye_passes(int samples_per_ui, modulation symbols, bool drawn)
    : a_(samples_per_ui), symbols_(symbols), drawn_(drawn) {
  start_pass();
}

void eye_passes::add(const double* samples, std::size_t count) {
  if (measured()) return;
  for (eye_sink* sink : sinks_[static_cast<std::size_t>(pass_)]) sink->add(samples, count);
}

void eye_passes::end_pass() {
  if (measured()) return;
  for (eye_sink* sink : sinks_[static_cast<std::size_t>(pass_)]) sink->finish();
  // The start function may advance pass_ again: after the first pass it goes from 0 to 1 here,
  // then stays at 1 for the centre search, becomes 2 when the centre is already proven, or 3 when
  // the early openings are accepted. The check below therefore reads pass_ afresh, and openings_
  // is empty if eyes_ was already filled.
  if (++pass_ < count()) start_pass();
  if (measured() && openings_) eyes_ = openings_->eyes();
}

void eye_passes::start_pass() { (this->*kStarts[static_cast<std::size_t>(pass_)])(); }

void eye_passes::start_statistics() {
  feed(statistics_);
  if (symbols_ == modulation::nrz) feed(early_.emplace(a_));
  // A drawn eye needs the last pass for its density, so it gathers no openings ahead.
  if (symbols_ == modulation::nrz && !drawn_) feed(early_openings_.emplace(a_));
}

void eye_passes::start_centre_search() {
  // Called only for its throw on too few UIs.
  measured_unit_intervals(statistics_.samples(), a_);
  if (std::optional<int> centre = early_ ? early_->widest_phase(statistics_) : std::nullopt) {
    if (take_early_openings(*centre)) return;
    // Moves on to the openings' pass, since add feeds only the list pass_ selects.
    ++pass_;
    start_openings_at(*centre, {statistics_.mean()});
    return;
  }
  feed(search_.emplace(a_, statistics_, symbols_));
}

void eye_passes::start_openings() {
  if (take_early_openings(search_->widest_phase())) return;
  start_openings_at(search_->widest_phase(), search_->thresholds(symbols_));
}

// Either way the openings gathered ahead are done with once the centre is known.
bool eye_passes::take_early_openings(int centre) {
  if (!early_openings_) return false;
  std::optional<std::vector<eye_measurement>> eyes = early_openings_->eyes(centre, statistics_.mean());
  // The list holds raw pointers, so the entry must go before the reset destroys its target.
  std::erase(sinks_[static_cast<std::size_t>(early_openings::pass)], &*early_openings_);
  early_openings_.reset();
  if (!eyes) return false;
  eyes_ = std::move(*eyes);
  pass_ = count();
  return true;
}

void eye_passes::start_openings_at(int centre, std::vector<double> thresholds) {
  std::int64_t total = statistics_.samples();
  feed(openings_.emplace(a_, std::move(thresholds), centre, total));
  if (drawn_) feed(density_.emplace(a_, centre, diagram_range(), total));
}

voltage_range eye_passes::diagram_range() const { return eye_diagram_range(statistics_, statistics_.mean()); }

eye_measurement eye_passes::eye() const { return measured() ? smallest_eye(eyes_) : eye_measurement{}; }

std::vector<eye_measurement> eye_passes::eyes() const { return eyes_; }

eye_panel eye_passes::panel() const {
  voltage_range range = diagram_range();
  return {"", density_->counts(), range.lowest, range.highest, a_, eyes()};
}

eye_measurement measure_eye(const std::vector<double>& wave, int samples_per_ui, std::int64_t first_sample) {
  return measure_eye(wave, samples_per_ui, first_sample, modulation::nrz).front();
}

std::vector<eye_measurement> measure_eye(const std::vector<double>& wave, int samples_per_ui,
                                         std::int64_t first_sample, modulation symbols_as) {
  auto total = static_cast<std::int64_t>(wave.size()) - first_sample;
  // Throws before a too small total reaches the cast to size_t below.
  measured_unit_intervals(total, samples_per_ui);
  eye_passes passes(samples_per_ui, symbols_as, false);
  while (passes.passes_left() > 0) {
    passes.add(wave.data() + first_sample, static_cast<std::size_t>(total));
    passes.end_pass();
  }
  return passes.eyes();
}

}  // namespace tapline::host
