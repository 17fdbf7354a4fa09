#include "tools/host/analysis/statistical_eye_internal.h"

#include <stdexcept>
#include <utility>

#include "tools/host/base/worker_threads.h"

// Every sampling phase of the UI measured for every eye: the inner edges at
// each BER level, the mid-point BER, the BER at each voltage row, and each
// block's best phase with its mixture.
namespace tapline::host::statistical_eye_internal {

namespace {

phase_figures figures_at(const received_mixture& received, eye_levels eye, double c0,
                         const eye_setup& setup) {
  phase_figures figures;
  for (double b : setup.bers) {
    figures.upper_v.push_back(received.upper_edge(b, eye.high));
    figures.lower_v.push_back(received.lower_edge(b, eye.low));
  }
  figures.bathtub_ber = received.decision_ber(0.5 * (eye.low + eye.high) * c0, eye.low, eye.high);
  for (double v : setup.rows) figures.row_ber.push_back(received.decision_ber(v, eye.low, eye.high));
  return figures;
}

}  // namespace

double opening_at(const received_mixture& received, eye_levels eye, const eye_setup& setup) {
  double b = setup.bers[setup.target];
  return received.upper_edge(b, eye.high) - received.lower_edge(b, eye.low);
}

// Every phase of the UI, each block of consecutive phases on one thread.
// Each phase's figures depend on that phase alone, so the split changes
// nothing; each block keeps its own best phase's mixture per eye, and the
// first best phase of the UI is the first best of its block.
phase_sweep sweep_phases(const eye_setup& setup) {
  int a = setup.samples_per_ui(), blocks = worker_count(setup.settings->threads, a);
  std::size_t eyes = setup.eyes.size();
  phase_sweep sweep{
      std::vector<std::vector<phase_figures>>(eyes, std::vector<phase_figures>(static_cast<std::size_t>(a))),
      std::vector<std::vector<double>>(eyes, std::vector<double>(static_cast<std::size_t>(a))),
      std::vector<std::vector<best_phase>>(static_cast<std::size_t>(blocks), std::vector<best_phase>(eyes))};
  const offset_distributions distributions(setup);
  run_on_threads(blocks, [&](int block) {
    for (int i = a * block / blocks; i < a * (block + 1) / blocks; ++i) {
      int offset = setup.first_offset + i;
      auto [clean, full] = distributions.mixtures_at(offset);
      for (std::size_t e = 0; e < eyes; ++e) {
        phase_figures figures = figures_at(full, setup.eyes[e], main_cursor_at(setup, offset), setup);
        double opening = figures.upper_v[setup.target] - figures.lower_v[setup.target];
        best_phase& best = sweep.bests[block][e];
        if (best.phase < 0 || opening > best.opening) best = {i, opening, full};
        if (!setup.aggressors.empty() && setup.settings->height_without_crosstalk)
          sweep.clean_opening[e][i] = opening_at(clean, setup.eyes[e], setup);
        sweep.figures[e][i] = std::move(figures);
      }
    }
  });
  return sweep;
}

const received_mixture& mixture_at(const phase_sweep& sweep, std::size_t eye, int phase) {
  for (const std::vector<best_phase>& block : sweep.bests)
    if (block[eye].phase == phase) return block[eye].received;
  throw std::logic_error("statistical eye: the best phase was not kept");
}

}  // namespace tapline::host::statistical_eye_internal
