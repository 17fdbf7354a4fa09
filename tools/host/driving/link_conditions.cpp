#include "tools/host/driving/link_conditions.h"

#include <algorithm>
#include <cmath>

#include "tools/host/base/host_error.h"

namespace tapline::host {

namespace {

link_lanes lanes_read(const run_settings& options, double sample_interval, const touchstone_reader& read) {
  link_lanes lanes;
  lanes.victim = load_channel(options.link.channel_path, options.link.ports, options.link.bit_time,
                              options.link.samples_per_ui, sample_interval, read);
  if (!options.link.aggressors.empty())
    lanes.aggressors = load_aggressors(options.link.aggressors, lanes.victim, sample_interval, read);
  return lanes;
}

}  // namespace

const link_lanes& channel_cache::lanes(const run_settings& options, double sample_interval) {
  const link_settings& link = options.link;
  lanes_key key{link.channel_path, link.ports,          link.aggressors,
                link.bit_time,     link.samples_per_ui, sample_interval};
  return lanes_.get(key, [&] { return lanes_read(options, sample_interval, files_.reader()); });
}

link_lanes load_lanes(const run_settings& options, double sample_interval, channel_cache* cache) {
  if (cache) return cache->lanes(options, sample_interval);
  return lanes_read(options, sample_interval, read_touchstone);
}

std::size_t longest_impulse(const link_lanes& lanes) {
  std::size_t longest = lanes.victim.impulse.size();
  for (const aggressor_channel& aggressor : lanes.aggressors)
    longest = std::max(longest, aggressor.impulse.size());
  return longest;
}

std::optional<std::string> declared_modulation(const ami_node& ami) {
  std::optional<std::string> declared = reserved_value(ami, "Modulation");
  // A String value keeps its quotes.
  if (declared && declared->size() >= 2 && declared->front() == '"' && declared->back() == '"')
    declared = declared->substr(1, declared->size() - 2);
  return declared;
}

modulation modulation_of(const run_settings& options, const ami_node& ami, const std::string& ami_path) {
  if (options.eye.symbols) return *options.eye.symbols;
  std::optional<std::string> declared = declared_modulation(ami);
  if (!declared) return modulation::nrz;
  std::optional<modulation> known = parse_modulation(*declared);
  if (!known)
    throw host_error(exit_code::bad_input, "Modulation in '" + ami_path + "' is '" + *declared +
                                               "': tapline runs NRZ and PAM4 (or give --modulation)");
  return *known;
}

statistical_eye_settings link_eye_settings(const run_settings& options, modulation symbols) {
  statistical_eye_settings settings;
  settings.symbols = symbols;
  settings.rj_ui = options.eye.rj / options.link.bit_time;
  settings.dj_ui = options.eye.dj / options.link.bit_time;
  settings.ber = options.eye.ber;
  settings.threads = static_cast<unsigned>(std::max(0, options.link.threads));
  return settings;
}

std::vector<aggressor_pulse> placed_aggressors(const std::vector<std::vector<double>>& pulses,
                                               const std::vector<int>& shifts) {
  std::vector<aggressor_pulse> placed;
  for (std::size_t i = 0; i < pulses.size(); ++i) placed.push_back({pulses[i], shifts[i]});
  return placed;
}

std::vector<int> aggressor_shifts(const run_settings& options, const path_pulse& victim,
                                  const std::vector<std::vector<double>>& pulses,
                                  const statistical_eye_settings& settings) {
  int a = options.link.samples_per_ui;
  std::vector<int> shifts;
  if (!options.link.aggressor_phases.empty()) {
    for (double phase : options.link.aggressor_phases)
      shifts.push_back(static_cast<int>(std::lround(phase * a)) % a);
    return shifts;
  }
  statistical_eye_settings each = settings;
  each.aggressors = placed_aggressors(pulses, std::vector<int>(pulses.size(), 0));
  return worst_aggressor_shifts(victim, each);
}

std::vector<aggressor_report> aggressor_reports(const run_settings& options, const std::vector<int>& shifts,
                                                const statistical_eye& eye) {
  std::vector<aggressor_report> reports;
  for (std::size_t i = 0; i < shifts.size(); ++i)
    reports.push_back({options.link.aggressors[i],
                       static_cast<double>(shifts[i]) / options.link.samples_per_ui,
                       options.link.aggressor_phases.empty(),
                       i < eye.peak_crosstalk_v.size() ? eye.peak_crosstalk_v[i] : 0.0});
  return reports;
}

}  // namespace tapline::host
