#include "tools/host/driving/tap_judge.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "tools/host/analysis/opening_ratio.h"
#include "tools/host/base/host_error.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_front_end.h"
#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/driving/pulse_through_model.h"
#include "tools/host/signals/received_signal.h"
#include "tools/host/signals/stimulus.h"
#include "tools/host/tuning/cursor_equalizer.h"
#include "tools/host/tuning/decimated_pulse.h"
#include "tools/host/tuning/feedback_stability.h"
#include "tools/host/tuning/linear_path.h"

namespace tapline::host {

namespace {

constexpr double kTailLevel = 1e-5;  // the equalised pulse runs until the poles decay to this
constexpr int kShortestTailUi = 16;
constexpr int kLongestTailUi = 800;
constexpr int kBoundCheckBits = 2000;     // the PRBS run that must stay bounded
constexpr double kNegligibleTail = 1e-3;  // a pulse still this large (of its peak) at its end has not decayed
constexpr long kModelBlock = 1L << 20;    // samples per AMI_GetWave call

// The --set choices that name a float leaf hold it, as --fix does: the
// --fix list with them added. The others go to link.passed.
std::vector<parameter_choice> held_choices(tuning_link& link, const tune_settings& tune) {
  std::vector<parameter_choice> fixed = tune.fixed;
  std::vector<tuning_leaf> every = tuning_leaves(link.ami, link.ami_path, {}, {});
  for (const parameter_choice& choice : link.options.link.choices) {
    bool is_leaf =
        std::any_of(every.begin(), every.end(), [&](const tuning_leaf& l) { return l.path == choice.path; });
    (is_leaf ? fixed : link.passed).push_back(choice);
  }
  return fixed;
}

void read_leaves(tuning_link& link, const tune_settings& tune) {
  link.leaves = tuning_leaves(link.ami, link.ami_path, held_choices(link, tune), tune.free_names);
  if (std::none_of(link.leaves.begin(), link.leaves.end(), [](const tuning_leaf& l) { return l.free; }))
    throw host_error(exit_code::bad_command_line, "every float parameter is held by --fix: nothing to tune");
  std::vector<std::string> paths;
  for (const tuning_leaf& leaf : link.leaves) {
    link.defaults.push_back(leaf.value);
    paths.push_back(leaf.path);
  }
  link.layout = layout_of(paths);
}

void read_lanes(tuning_link& link, channel_cache* cache) {
  const int samples_per_ui = link.options.link.samples_per_ui;
  double dt = exact_sample_interval(link.options.link.bit_time, samples_per_ui);
  link_lanes lanes = load_lanes(link.options, dt, cache);
  link.channel = lanes.victim.name;
  link.notes = lanes.victim.notes;
  link.warnings = lanes.victim.warnings;
  link.channel_pulse = pulse_from_impulse(lanes.victim.impulse, dt, samples_per_ui);
  for (const aggressor_channel& aggressor : lanes.aggressors) {
    link.notes.insert(link.notes.end(), aggressor.notes.begin(), aggressor.notes.end());
    link.warnings.insert(link.warnings.end(), aggressor.warnings.begin(), aggressor.warnings.end());
    link.crosstalk_pulses.push_back(pulse_from_impulse(aggressor.impulse, dt, samples_per_ui).samples);
  }
  link.setup.impulse = std::move(lanes.victim.impulse);
  link.setup.sample_interval = dt;
  link.setup.noise_input = receiver_noise_response(link.options, dt);
  link.setup.bit_time = link.options.link.bit_time;
  link.setup.block_size = kModelBlock;
}

}  // namespace

tuning_link load_tuning_link(const run_settings& options, const tune_settings& tune, channel_cache* cache) {
  tuning_link link;
  link.options = options;
  link.model_path = options.link.model_path ? *options.link.model_path : default_model_path();
  link.ami_path = options.link.ami_path ? *options.link.ami_path : default_ami_path();
  link.ami = load_ami_file(link.ami_path);
  read_leaves(link, tune);
  link.noise_rms = options.eye.noise_or_default();
  link.symbols = modulation_of(options, link.ami, link.ami_path);
  read_lanes(link, cache);
  return link;
}

std::vector<leaf_range> ranges_of(const tuning_link& link) {
  std::vector<leaf_range> ranges;
  for (const tuning_leaf& leaf : link.leaves)
    ranges.push_back({leaf.value, leaf.lower, leaf.upper, leaf.free});
  return ranges;
}

namespace {

// The channel's cursors at its peak phase, from a few before the
// feed-forward taps' reach to the pulse's end.
symbol_cursors channel_cursors(const tuning_link& link) {
  const pulse_response& pulse = link.channel_pulse;
  int pre = static_cast<int>(link.layout.fwd.size()) + 2;
  int post = static_cast<int>((pulse.samples.size() - pulse.peak) /
                              static_cast<std::size_t>(link.options.link.samples_per_ui));
  return {pulse_cursors(pulse, -pre, post), pre};
}

}  // namespace

search_starts search_starts_of(const tuning_link& link, const std::vector<leaf_range>& ranges) {
  search_starts starts{{link.defaults}, std::nullopt};
  if (!link.layout.complete) return starts;
  symbol_cursors cursors = channel_cursors(link);
  auto fwd = static_cast<int>(link.layout.fwd.size()), bwd = static_cast<int>(link.layout.bwd.size());
  int main_tap = std::min(1, fwd - 1);
  starts.textbook = leaf_values_of(textbook_taps(cursors, fwd, main_tap, bwd), link.layout, ranges);
  starts.list.push_back(*starts.textbook);
  double input_noise = std::pow(link.noise_rms / kNrzLevel, 2.0);
  // The main cursor through fwd.tap1 (one pre-cursor tap), fwd.tap0 (none)
  // or the last tap (every other one a pre-cursor tap).
  std::vector<int> mains{main_tap};
  for (int main : {0, fwd - 1})
    if (std::find(mains.begin(), mains.end(), main) == mains.end()) mains.push_back(main);
  for (double weight : {input_noise, 1e-3, 3e-2})
    for (int main : mains)
      starts.list.push_back(
          leaf_values_of(least_squares_taps(cursors, fwd, main, bwd, weight), link.layout, ranges));
  return starts;
}

std::vector<parameter_choice> choices_for(const tuning_link& link, const std::vector<double>& values) {
  std::vector<parameter_choice> choices = link.passed;
  for (parameter_choice& choice : leaf_choices(link.leaves, values)) choices.push_back(std::move(choice));
  return choices;
}

// Before the search builds any eye, the default taps' eye is held to
// --max-memory for every tap set's. The aggressors' phases: the given ones,
// or those that close the default taps' eye the most.
tap_judge::tap_judge(const tuning_link& link, const ami_library& model) : link_(link), model_(model) {
  taps_alone_ = link.layout.complete && link.passed.empty() &&
                link.layout.fwd.size() + link.layout.bwd.size() == link.leaves.size();
  default_eye defaults = default_taps_eye();
  check_eye_memory(link_.options, {link_eye_bytes(link_.options, defaults.victim, defaults.crosstalk,
                                                  defaults.settings, true)});
  if (!defaults.crosstalk.empty())
    shifts_ = aggressor_shifts(link_.options, defaults.victim, defaults.crosstalk, defaults.settings);
}

simulation_setup tap_judge::setup_for(const std::vector<double>& values) const {
  simulation_setup setup = link_.setup;
  setup.parameters = build_parameter_string(link_.ami, choices_for(link_, values), link_.ami_path);
  return setup;
}

std::size_t tap_judge::tail_samples(double radius) const {
  int ui = kShortestTailUi;
  if (radius > 1e-3)
    ui = std::clamp(static_cast<int>(std::ceil(std::log(kTailLevel) / std::log(radius))), kShortestTailUi,
                    kLongestTailUi);
  return static_cast<std::size_t>(ui + static_cast<int>(link_.layout.fwd.size())) *
         static_cast<std::size_t>(link_.options.link.samples_per_ui);
}

tap_judge::tap_path tap_judge::path_for(const std::vector<double>& values, const eye_quality& quality) const {
  tap_path path{setup_for(values), std::nullopt};
  if (!taps_alone_ || quality.phases == 0) return path;
  path.linear = taps_of(link_.layout, values);
  // As the parameter string hands them over: a 0 as 1e-9, which the model keeps.
  for (std::vector<double>* taps : {&path.linear->fwd, &path.linear->bwd})
    for (double& tap : *taps)
      if (tap == 0.0) tap = kSmallestWrittenTap;
  return path;
}

std::vector<double> tap_judge::equalized(const tap_path& path, const std::vector<double>& pulse,
                                         std::size_t tail) const {
  if (!path.linear) return equalized_pulse(model_, path.setup, pulse, tail);
  std::vector<double> wave(pulse);
  wave.resize(pulse.size() + tail, 0.0);
  return linearly_equalized(std::move(wave), link_.options.link.samples_per_ui, *path.linear);
}

std::vector<std::vector<double>> tap_judge::equalized_crosstalk(const tap_path& path,
                                                                std::size_t tail) const {
  std::vector<std::vector<double>> pulses;
  for (const std::vector<double>& pulse : link_.crosstalk_pulses)
    pulses.push_back(equalized(path, pulse, tail));
  return pulses;
}

statistical_eye_settings tap_judge::eye_settings(const tap_path& path, std::size_t tail,
                                                 const eye_quality& quality, unsigned eye_threads) const {
  statistical_eye_settings settings = link_eye_settings(link_.options, link_.symbols);
  settings.amplitude = kNrzLevel;
  // Noise enters at the receiver input: the unit sample, through the CTLE
  // and filter when there are any, then the equaliser.
  static const std::vector<double> unit_sample(1, 1.0);
  const std::vector<double>& front_end = link_.setup.noise_input;
  const std::vector<double>& unit = front_end.empty() ? unit_sample : front_end;
  settings.noise_rms = link_.noise_rms * noise_gain(equalized(path, unit, tail - 1));
  settings.bins_per_swing = quality.bins;
  settings.voltage_rows = quality.phases > 0 ? 2 : 128;
  settings.threads = eye_threads;
  return settings;
}

// Jitter mixes neighbouring phases: it needs every sample of the UI, not
// the search's few phases (aggressors are taken at those phases exactly).
int tap_judge::phases_judged(const eye_quality& quality) const {
  const eye_conditions& eye = link_.options.eye;
  bool every_phase = quality.phases == 0 || eye.rj > 0.0 || eye.dj > 0.0;
  return every_phase ? link_.options.link.samples_per_ui : quality.phases;
}

tap_judge::default_eye tap_judge::default_taps_eye() const {
  tap_path path = path_for(link_.defaults, {});
  path.setup.model_output_discarded = true;
  std::size_t tail = tail_samples(feedback_pole_radius(link_.layout, link_.defaults));
  return {{equalized(path, link_.channel_pulse.samples, tail), link_.options.link.samples_per_ui,
           link_.setup.sample_interval},
          equalized_crosstalk(path, tail),
          eye_settings(path, tail, {}, 0)};
}

judged_taps tap_judge::judge(const std::vector<double>& values, const eye_quality& quality,
                             unsigned eye_threads) const {
  judged_taps judged;
  judged.eye.feedback_root_radius = feedback_pole_radius(link_.layout, values);
  judged.eye.stable = judged.eye.feedback_root_radius < kFeedbackPoleMargin;
  if (!judged.eye.stable) return judged;
  tap_path path = path_for(values, quality);
  std::size_t tail = tail_samples(judged.eye.feedback_root_radius);
  judged.pulse = equalized(path, link_.channel_pulse.samples, tail);
  double peak = *std::max_element(judged.pulse.begin(), judged.pulse.end());
  bool decayed = std::abs(judged.pulse.back()) <= kNegligibleTail * std::abs(peak);
  if (!(peak > 0.0) || !decayed) return judged;
  statistical_eye_settings settings = eye_settings(path, tail, quality, eye_threads);
  // A candidate is judged by its target-BER figures alone.
  settings.target_ber_only = true;
  settings.height_without_crosstalk = false;
  const int samples_per_ui = link_.options.link.samples_per_ui, phases = phases_judged(quality);
  std::vector<std::vector<double>> crosstalk = equalized_crosstalk(path, tail);
  for (std::size_t i = 0; i < crosstalk.size(); ++i)
    settings.aggressors.push_back(
        decimated_aggressor(judged.pulse, crosstalk[i], shifts_[i], samples_per_ui, phases));
  statistical_eye eye = compute_statistical_eye(
      decimated_pulse(judged.pulse, samples_per_ui, link_.setup.sample_interval, phases), settings);
  judged.score = opening_ratio(eye, link_.channel_pulse.samples[link_.channel_pulse.peak]);
  judged.eye.eye_height = eye.eye_height;
  judged.eye.eye_width_ui = eye.eye_width_ui;
  judged.eye.eye_opening_ratio = judged.score;
  return judged;
}

double tap_judge::score(const std::vector<double>& values, const eye_quality& quality) const {
  try {
    return judge(values, quality, 1).score;
  } catch (const host_error&) {
    return kNoScore;
  }
}

bool tap_judge::output_stays_bounded(const std::vector<double>& values,
                                     const std::vector<double>& pulse) const {
  const int samples_per_ui = link_.options.link.samples_per_ui;
  auto a = static_cast<std::size_t>(samples_per_ui);
  double bound = 0.0;
  for (std::size_t phase = 0; phase < a; ++phase) {
    double sum = 0.0;
    for (std::size_t i = phase; i < pulse.size(); i += a) sum += std::abs(pulse[i]);
    bound = std::max(bound, kNrzLevel * sum);
  }
  const std::vector<double>& impulse = link_.setup.impulse;
  channel_setup channel{impulse, link_.setup.sample_interval, samples_per_ui,
                        cheapest_convolution(impulse.size(), samples_per_ui, true)};
  std::unique_ptr<received_signal> signal = pattern_through_channel(7, kBoundCheckBits, channel);
  ami_session session(model_, setup_for(values));
  double largest = 0.0;
  link_sinks sinks;
  sinks.equalized.emplace_back([&](std::int64_t, const double* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(samples[i]));
  });
  run_link_pass(*signal, session, link_.setup.block_size, 1, sinks, [](std::int64_t, std::int64_t) {});
  return largest <= 1.01 * bound + 1e-12;
}

}  // namespace tapline::host
