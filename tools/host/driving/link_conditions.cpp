#include "tools/host/driving/link_conditions.h"

#include <algorithm>
#include <cmath>

#include "tools/host/analysis/statistical_eye_memory.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/driving/link_front_end.h"

namespace tapline::host {

namespace {

link_lanes lanes_read(const run_settings& options, double sample_interval, const touchstone_reader& read) {
  link_lanes lanes;
  lanes.victim = load_channel(options.link.channel_path, options.link.ports, options.link.bit_time,
                              options.link.samples_per_ui, sample_interval, read);
  if (!options.link.aggressors.empty())
    lanes.aggressors = load_aggressors(options.link.aggressors, lanes.victim, sample_interval, read);
  fold_link_blocks(lanes.victim, lanes.aggressors, blocks_of(options.link), options.link.bit_time,
                   options.link.samples_per_ui, sample_interval);
  return lanes;
}

}  // namespace

const link_lanes& channel_cache::lanes(const run_settings& options, double sample_interval) {
  const link_settings& link = options.link;
  lanes_key key{link.channel_path,   link.ports,      link.aggressors, link.bit_time,
                link.samples_per_ui, sample_interval, blocks_of(link)};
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

namespace {

// Each --aggressor-phase to the nearest sample.
std::vector<int> given_shifts(const run_settings& options) {
  int a = options.link.samples_per_ui;
  std::vector<int> shifts;
  for (double phase : options.link.aggressor_phases)
    shifts.push_back(static_cast<int>(std::lround(phase * a)) % a);
  return shifts;
}

// "4.3 GB", "215 MB".
std::string byte_text(double bytes) {
  return bytes >= 1e9 ? printed("%.3g GB", bytes / 1e9) : printed("%.3g MB", bytes / 1e6);
}

// The options that size the eye's distributions: the phases of the UI and
// how far the jitter spreads them.
std::string options_to_lower(const run_settings& options) {
  std::vector<std::string> names{"--samples-per-ui"};
  if (options.eye.rj > 0.0) names.push_back("--rj");
  if (options.eye.dj > 0.0) names.push_back("--dj");
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

}  // namespace

std::vector<int> aggressor_shifts(const run_settings& options, const path_pulse& victim,
                                  const std::vector<std::vector<double>>& pulses,
                                  const statistical_eye_settings& settings) {
  if (!options.link.aggressor_phases.empty()) return given_shifts(options);
  statistical_eye_settings each = settings;
  each.aggressors = placed_aggressors(pulses, std::vector<int>(pulses.size(), 0));
  return worst_aggressor_shifts(victim, each);
}

double link_eye_bytes(const run_settings& options, const path_pulse& victim,
                      const std::vector<std::vector<double>>& pulses, statistical_eye_settings settings,
                      bool placed_here) {
  bool given = !options.link.aggressor_phases.empty();
  settings.aggressors =
      placed_aggressors(pulses, given ? given_shifts(options) : std::vector<int>(pulses.size(), 0));
  return std::max(statistical_eye_bytes(victim, settings),
                  placed_here && !given ? worst_aggressor_bytes(victim, settings) : 0.0);
}

void check_eye_memory(const run_settings& options, std::initializer_list<double> estimates) {
  double largest = std::max(estimates);
  if (largest <= options.link.max_memory) return;
  throw host_error(exit_code::bad_command_line, "the statistical eye would take about " + byte_text(largest) +
                                                    ", more than --max-memory (" +
                                                    byte_text(options.link.max_memory) + "): lower " +
                                                    options_to_lower(options) + ", or raise --max-memory");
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
