#include "tools/host/analysis/statistical_eye_internal.h"

#include <memory>
#include <utility>

// The received value's distribution at each whole-sample offset from the
// peak, without and with the aggressors' crosstalk: the victim's ISI plus
// noise, each aggressor's crosstalk convolved in.
namespace tapline::host::statistical_eye_internal {

victim_distribution victim_at(const eye_setup& setup, int offset) {
  phase_cursors cursors = cursors_at(setup, offset);
  int reach = static_cast<int>(setup.kernel.size() / 2);
  double amplitude = setup.amplitude();
  isi_distribution isi = isi_of(binary_swings(cursors.others, amplitude, setup.settings->symbols), setup.bin,
                                reach, setup.noisy());
  return {cursors.main,
          amplitude * sum_of_magnitudes(cursors.others),
          {(isi.lowest() - reach - isi.centre() - 0.5) * setup.bin, convolved_with_noise(isi, setup.kernel)}};
}

offset_pair distributions_at(const eye_setup& setup, int offset, victim_distribution victim,
                             bool clean_wanted) {
  auto distribution = [&](double reach, binned received) {
    return std::make_shared<const offset_distribution>(
        offset_distribution{victim.main, reach, tails_of(received, setup.bin, setup.noisy(), setup.bers)});
  };
  if (setup.aggressors.empty()) {
    shared_distribution only = distribution(victim.reach, std::move(victim.received));
    return {only, only};
  }
  binned received = victim.received;
  double reach = victim.reach, amplitude = setup.amplitude();
  for (const std::vector<double>& x : cursors_at(setup, offset).crosstalk) {
    if (x.empty()) continue;
    isi_distribution crosstalk =
        isi_of(binary_swings(x, amplitude, setup.settings->symbols), setup.bin, 0, setup.noisy());
    received = with_crosstalk(received, crosstalk, setup.bin);
    reach += amplitude * sum_of_magnitudes(x);
  }
  shared_distribution clean = clean_wanted ? distribution(victim.reach, std::move(victim.received)) : nullptr;
  return {std::move(clean), distribution(reach, std::move(received))};
}

offset_distributions::offset_distributions(const eye_setup& setup)
    : setup_(setup), first_(setup.first_offset + setup.jitter.first) {
  int count = setup.samples_per_ui() + static_cast<int>(setup.jitter.weights.size()) - 1;
  pairs_.resize(static_cast<std::size_t>(count));
  for_each_item(count, setup.settings->threads, [&](int k) {
    pairs_[static_cast<std::size_t>(k)] = distributions_at(setup, first_ + k, victim_at(setup, first_ + k),
                                                           setup.settings->height_without_crosstalk);
  });
}

std::pair<received_mixture, received_mixture> offset_distributions::mixtures_at(int offset) const {
  const jitter_weights& jitter = setup_.jitter;
  std::vector<received_mixture::term> clean, full;
  for (std::size_t k = 0; k < jitter.weights.size(); ++k) {
    double weight = jitter.weights[k];
    if (!(weight > 0.0)) continue;
    const offset_pair& pair = pairs_[static_cast<std::size_t>(offset + jitter.first - first_) + k];
    if (pair.clean) clean.push_back({weight, pair.clean});
    full.push_back({weight, pair.full});
  }
  return {received_mixture(std::move(clean), setup_.noisy()),
          received_mixture(std::move(full), setup_.noisy())};
}

}  // namespace tapline::host::statistical_eye_internal
