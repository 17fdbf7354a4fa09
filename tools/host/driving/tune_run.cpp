#include "tools/host/driving/tune_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/base/text_file.h"
#include "tools/host/base/worker_threads.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/driving/pulse_through_model.h"
#include "tools/host/driving/tuning_leaves.h"
#include "tools/host/signals/channel_file.h"
#include "tools/host/signals/received_signal.h"
#include "tools/host/signals/stimulus.h"
#include "tools/host/tuning/cursor_equalizer.h"
#include "tools/host/tuning/feedback_stability.h"
#include "tools/host/tuning/tap_search.h"

namespace tapline::host {

namespace {

constexpr double kPoleMargin = 0.98;      // every feedback pole inside this radius
constexpr double kStartPoleRadius = 0.9;  // the least-squares starts shrink their feedback below it
constexpr double kTailLevel = 1e-5;       // the equalised pulse runs until the poles decay to this
constexpr int kShortestTailUi = 16;
constexpr int kLongestTailUi = 800;
constexpr int kSearchPhases = 8;          // sampling phases per UI the search's eyes look at
constexpr int kCoarseBins = 256;          // bins per swing of the first search's eyes
constexpr int kFineBins = 1024;           // and of the refining search's
constexpr int kReportedBins = 4096;       // the reported figures: the full statistical eye
constexpr int kRefinedStarts = 2;         // the best first searches refined further
constexpr int kBoundCheckBits = 2000;     // the PRBS run that must stay bounded
constexpr double kNegligibleTail = 1e-3;  // a pulse still this large (of its peak) at its end has not decayed
constexpr double kNoScore = -std::numeric_limits<double>::infinity();

// Which leaves are the taps of a symbol-spaced equaliser: fwd.tapK at delay
// K UI and bwd.tapJ at delay J; complete when both run without gaps.
struct tap_layout {
  std::vector<int> fwd;  // leaf index by delay 0, 1, ...
  std::vector<int> bwd;  // leaf index by delay 1, 2, ...
  bool complete = false;
};

std::optional<int> tap_delay(const std::string& name) {
  if (name.rfind("tap", 0) != 0) return std::nullopt;
  std::optional<std::int64_t> delay = read_integer(name.substr(3));
  if (!delay || *delay < 0 || *delay > 64) return std::nullopt;
  return static_cast<int>(*delay);
}

tap_layout layout_of(const std::vector<tuning_leaf>& leaves) {
  tap_layout layout;
  std::vector<std::pair<int, int>> fwd, bwd;  // (delay, leaf)
  for (int i = 0; i < static_cast<int>(leaves.size()); ++i) {
    std::size_t dot = leaves[i].path.find('.');
    std::string branch = leaves[i].path.substr(0, dot);
    std::optional<int> delay =
        dot == std::string::npos ? std::nullopt : tap_delay(leaves[i].path.substr(dot + 1));
    if (delay && branch == "fwd") fwd.emplace_back(*delay, i);
    if (delay && branch == "bwd") bwd.emplace_back(*delay, i);
  }
  std::sort(fwd.begin(), fwd.end());
  std::sort(bwd.begin(), bwd.end());
  bool gapless = !fwd.empty();
  for (std::size_t k = 0; k < fwd.size(); ++k) gapless &= fwd[k].first == static_cast<int>(k);
  for (std::size_t j = 0; j < bwd.size(); ++j) gapless &= bwd[j].first == static_cast<int>(j + 1);
  for (auto [delay, leaf] : fwd) layout.fwd.push_back(leaf);
  for (auto [delay, leaf] : bwd) layout.bwd.push_back(leaf);
  layout.complete = gapless;
  return layout;
}

std::string file_text(const std::string& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text) throw host_error(exit_code::bad_input, "cannot read the parameter file '" + path + "'");
  return *text;
}

// Every sample-th sample of the pulse, aligned on its peak: fewer phases
// per UI for the search's eyes.
path_pulse decimated(const std::vector<double>& pulse, int samples_per_ui, double dt, int phases) {
  int step = samples_per_ui % phases == 0 ? samples_per_ui / phases : 1;
  auto peak = static_cast<std::size_t>(std::max_element(pulse.begin(), pulse.end()) - pulse.begin());
  path_pulse out{{}, samples_per_ui / step, dt * step};
  for (std::size_t i = peak % static_cast<std::size_t>(step); i < pulse.size();
       i += static_cast<std::size_t>(step))
    out.samples.push_back(pulse[i]);
  return out;
}

// How each candidate's eye is computed: the search's cheap ones or the full one.
struct eye_quality {
  int bins = kReportedBins;
  int phases = 0;  // 0: every sample of the UI
};

struct judged_taps {
  double score = kNoScore;  // the opening ratio; kNoScore for a rejected tap set
  tap_set_eye eye;
  std::vector<double> pulse;  // the equalised pulse
};

class tap_tuner {
 public:
  tap_tuner(const run_settings& options, const tune_settings& tune, const progress_callback& progress)
      : options_(options), tune_(tune), progress_(progress) {
    report_.model_path = options.link.model_path ? *options.link.model_path : default_model_path();
    report_.ami_path = options.link.ami_path ? *options.link.ami_path : default_ami_path();
    ami_ = load_ami_file(report_.ami_path);
    split_choices();
    leaves_ = tuning_leaves(ami_, report_.ami_path, fixed_, tune.free_names);
    for (int i = 0; i < static_cast<int>(leaves_.size()); ++i)
      if (leaves_[i].free) free_.push_back(i);
    if (free_.empty())
      throw host_error(exit_code::bad_command_line,
                       "every float parameter is held by --fix: nothing to tune");
    layout_ = layout_of(leaves_);
    report_.bit_time = options.link.bit_time;
    report_.samples_per_ui = options.link.samples_per_ui;
    report_.ber = options.eye.ber;
    report_.noise_rms = options.eye.noise_rms.value_or(kTuneNoiseRms);
    report_.threads = threads_to_use(options.link.threads);
    dt_ = exact_sample_interval(options.link.bit_time, options.link.samples_per_ui);
    symbols_ = modulation_of(options, ami_, report_.ami_path);
    link_lanes lanes = load_lanes(options, dt_);
    link_channel& channel = lanes.victim;
    report_.channel = channel.name;
    report_.notes = channel.notes;
    channel_pulse_ = pulse_from_impulse(channel.impulse, dt_, options.link.samples_per_ui);
    for (const aggressor_channel& aggressor : lanes.aggressors) {
      report_.notes.insert(report_.notes.end(), aggressor.notes.begin(), aggressor.notes.end());
      crosstalk_pulses_.push_back(
          pulse_from_impulse(aggressor.impulse, dt_, options.link.samples_per_ui).samples);
    }
    setup_.impulse = std::move(channel.impulse);
    setup_.sample_interval = dt_;
    setup_.bit_time = options.link.bit_time;
    setup_.block_size = 1L << 20;
  }

  tune_report tune() {
    auto started = std::chrono::steady_clock::now();
    ami_library model(report_.model_path);
    model_ = &model;
    place_aggressors();
    std::vector<double> tuned = search_and_confirm();
    model_ = nullptr;
    finish_report(tuned);
    report_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report_;
  }

 private:
  // --set values for float leaves hold them, as --fix does; the others pass through.
  void split_choices() {
    fixed_ = tune_.fixed;
    std::vector<tuning_leaf> every = tuning_leaves(ami_, report_.ami_path, {}, {});
    for (const parameter_choice& choice : options_.link.choices) {
      bool is_leaf = std::any_of(every.begin(), every.end(),
                                 [&](const tuning_leaf& l) { return l.path == choice.path; });
      (is_leaf ? fixed_ : passed_).push_back(choice);
    }
  }

  std::vector<double> defaults() const {
    std::vector<double> values;
    for (const tuning_leaf& leaf : leaves_) values.push_back(leaf.value);
    return values;
  }

  std::vector<double> feedback_of(const std::vector<double>& values) const {
    std::vector<double> taps;
    for (int leaf : layout_.bwd) taps.push_back(values[leaf]);
    return taps;
  }

  double pole_radius(const std::vector<double>& values) const {
    return layout_.complete ? feedback_root_radius(feedback_of(values)) : 0.0;
  }

  std::size_t tail_samples(double radius) const {
    int ui = kShortestTailUi;
    if (radius > 1e-3)
      ui = std::clamp(static_cast<int>(std::ceil(std::log(kTailLevel) / std::log(radius))), kShortestTailUi,
                      kLongestTailUi);
    return static_cast<std::size_t>(ui + static_cast<int>(layout_.fwd.size())) *
           static_cast<std::size_t>(options_.link.samples_per_ui);
  }

  simulation_setup setup_for(const std::vector<double>& values) const {
    simulation_setup setup = setup_;
    std::vector<parameter_choice> choices = passed_;
    for (parameter_choice& choice : leaf_choices(leaves_, values)) choices.push_back(std::move(choice));
    setup.parameters = build_parameter_string(ami_, choices, report_.ami_path);
    return setup;
  }

  // The aggressors' phases stay those that close the default taps' eye the
  // most (or the given ones) for every tap set judged.
  void place_aggressors() {
    if (crosstalk_pulses_.empty()) return;
    simulation_setup setup = setup_for(defaults());
    setup.model_output_discarded = true;
    std::size_t tail = tail_samples(pole_radius(defaults()));
    statistical_eye_settings settings = eye_settings(setup, tail, {}, 0);
    shifts_ = aggressor_shifts(
        options_,
        {equalized_pulse(*model_, setup, channel_pulse_.samples, tail), options_.link.samples_per_ui, dt_},
        equalized_crosstalk(setup, tail), settings);
  }

  std::vector<std::vector<double>> equalized_crosstalk(const simulation_setup& setup,
                                                       std::size_t tail) const {
    std::vector<std::vector<double>> pulses;
    for (const std::vector<double>& pulse : crosstalk_pulses_)
      pulses.push_back(equalized_pulse(*model_, setup, pulse, tail));
    return pulses;
  }

  statistical_eye_settings eye_settings(const simulation_setup& setup, std::size_t tail,
                                        const eye_quality& quality, unsigned eye_threads) const {
    statistical_eye_settings settings = link_eye_settings(options_, symbols_);
    settings.amplitude = kNrzLevel;
    settings.noise_rms = report_.noise_rms * noise_gain(unit_sample_response(*model_, setup, tail));
    settings.bins_per_swing = quality.bins;
    settings.voltage_rows = quality.phases > 0 ? 2 : 128;
    settings.threads = eye_threads;
    return settings;
  }

  // Jitter mixes neighbouring phases and an aggressor sits at a whole
  // sample: both need every sample of the UI, not the search's few phases.
  int phases_judged(const eye_quality& quality) const {
    bool every_phase =
        quality.phases == 0 || options_.eye.rj > 0.0 || options_.eye.dj > 0.0 || !shifts_.empty();
    return every_phase ? options_.link.samples_per_ui : quality.phases;
  }

  // The opening at the best phase over the distance between adjacent
  // levels; for PAM4 the smallest of the three eyes'.
  static double opening_ratio(const statistical_eye& eye) {
    auto widest = [](const statistical_eye& e) {
      return *std::max_element(e.opening_v.begin(), e.opening_v.end());
    };
    if (eye.eyes.empty()) return widest(eye) / (2.0 * kNrzLevel * eye.main_cursor_v);
    double smallest = std::numeric_limits<double>::infinity();
    for (const statistical_eye& each : eye.eyes) smallest = std::min(smallest, widest(each));
    return smallest / (2.0 * kNrzLevel * eye.main_cursor_v / 3.0);
  }

  judged_taps judge(const std::vector<double>& values, const eye_quality& quality,
                    unsigned eye_threads) const {
    judged_taps judged;
    judged.eye.feedback_root_radius = pole_radius(values);
    judged.eye.stable = judged.eye.feedback_root_radius < kPoleMargin;
    if (!judged.eye.stable) return judged;
    simulation_setup setup = setup_for(values);
    std::size_t tail = tail_samples(judged.eye.feedback_root_radius);
    judged.pulse = equalized_pulse(*model_, setup, channel_pulse_.samples, tail);
    double peak = *std::max_element(judged.pulse.begin(), judged.pulse.end());
    bool decayed = std::abs(judged.pulse.back()) <= kNegligibleTail * std::abs(peak);
    if (!(peak > 0.0) || !decayed) return judged;
    statistical_eye_settings settings = eye_settings(setup, tail, quality, eye_threads);
    settings.aggressors = placed_aggressors(equalized_crosstalk(setup, tail), shifts_);
    statistical_eye eye = compute_statistical_eye(
        decimated(judged.pulse, options_.link.samples_per_ui, dt_, phases_judged(quality)), settings);
    judged.score = opening_ratio(eye);
    judged.eye.eye_height = eye.eye_height;
    judged.eye.eye_width_ui = eye.eye_width_ui;
    judged.eye.eye_opening_ratio = judged.score;
    return judged;
  }

  // The search's score: a model that refuses a tap set rejects it.
  double score(const search_point& point, const eye_quality& quality) const {
    try {
      return judge(values_at(point), quality, 1).score;
    } catch (const host_error&) {
      return kNoScore;
    }
  }

  std::vector<double> values_at(const search_point& point) const {
    std::vector<double> values = defaults();
    for (std::size_t i = 0; i < free_.size(); ++i) values[free_[i]] = point[i];
    return values;
  }

  search_point point_of(const std::vector<double>& values) const {
    search_point point;
    for (int leaf : free_) point.push_back(values[leaf]);
    return point;
  }

  // A least-squares tap set as leaf values: the feed-forward taps scaled
  // into their Ranges (a gain leaves the opening ratio as it is), the
  // feedback taps shrunk until their poles lie well inside the margin.
  std::vector<double> values_of(equalizer_taps taps) const {
    double scale = 1.0;
    for (std::size_t k = 0; k < taps.fwd.size(); ++k) {
      const tuning_leaf& leaf = leaves_[layout_.fwd[k]];
      double v = taps.fwd[k];
      if (v > leaf.upper && v > 0.0) scale = std::min(scale, leaf.upper / v);
      if (v < leaf.lower && v < 0.0) scale = std::min(scale, leaf.lower / v);
    }
    for (double& v : taps.fwd) v *= scale;
    while (feedback_root_radius(taps.bwd) >= kStartPoleRadius)
      for (double& b : taps.bwd) b *= 0.9;
    std::vector<double> values = defaults();
    for (std::size_t k = 0; k < taps.fwd.size(); ++k) values[layout_.fwd[k]] = taps.fwd[k];
    for (std::size_t j = 0; j < taps.bwd.size(); ++j) values[layout_.bwd[j]] = taps.bwd[j];
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] =
          leaves_[i].free ? std::clamp(values[i], leaves_[i].lower, leaves_[i].upper) : leaves_[i].value;
    return values;
  }

  symbol_cursors channel_cursors() const {
    int pre = static_cast<int>(layout_.fwd.size()) + 2;
    int post = static_cast<int>((channel_pulse_.samples.size() - channel_pulse_.peak) /
                                static_cast<std::size_t>(options_.link.samples_per_ui));
    return {pulse_cursors(channel_pulse_, -pre, post), pre};
  }

  int main_tap() const { return std::min(1, static_cast<int>(layout_.fwd.size()) - 1); }

  // Where the searches begin: the defaults and, for a symbol-spaced
  // equaliser, the textbook recipe and least-squares solutions for a few
  // noise weights (the landscape has several optima).
  std::vector<std::vector<double>> starts() {
    std::vector<std::vector<double>> list{defaults()};
    if (!layout_.complete) return list;
    symbol_cursors cursors = channel_cursors();
    auto fwd = static_cast<int>(layout_.fwd.size()), bwd = static_cast<int>(layout_.bwd.size());
    textbook_ = values_of(textbook_taps(cursors, fwd, main_tap(), bwd));
    list.push_back(*textbook_);
    double input_noise = std::pow(report_.noise_rms / kNrzLevel, 2.0);
    for (double weight : {input_noise, 1e-3, 3e-2})
      for (int main : {main_tap(), 0})
        list.push_back(values_of(least_squares_taps(cursors, fwd, main, bwd, weight)));
    return list;
  }

  batch_objective objective(eye_quality quality) {
    return [this, quality](const std::vector<search_point>& points) {
      return values_in_parallel(points, static_cast<unsigned>(report_.threads),
                                [&](const search_point& p) { return score(p, quality); });
    };
  }

  search_box box() const {
    search_box b;
    for (int leaf : free_) {
      b.lower.push_back(leaves_[leaf].lower);
      b.upper.push_back(leaves_[leaf].upper);
    }
    return b;
  }

  // First searches from every start with cheap eyes, the best refined with
  // finer ones, then the finalists (and the defaults and textbook taps, so
  // the result is never worse than either) judged by the full eye.
  std::vector<double> search_and_confirm() {
    simulation_setup silent;
    silent.model_output_discarded = true;
    console_diversion quiet(silent);
    std::vector<std::vector<double>> begin = starts();
    std::vector<search_point> points;
    for (const auto& values : begin) points.push_back(point_of(values));
    eye_quality coarse{kCoarseBins, kSearchPhases}, fine{kFineBins, kSearchPhases};
    std::vector<double> first_values = objective(coarse)(points);
    std::vector<search_result> first;
    for (std::size_t i = 0; i < points.size(); ++i) {
      first.push_back(
          pattern_search(objective(coarse), box(), points[i], first_values[i], {0.1, 0.01, 3000}));
      report_.evaluations += first.back().evaluations;
    }
    std::stable_sort(first.begin(), first.end(),
                     [](const search_result& a, const search_result& b) { return a.value > b.value; });
    std::vector<std::vector<double>> finalists{defaults()};
    if (textbook_) finalists.push_back(*textbook_);
    for (std::size_t i = 0; i < first.size() && i < kRefinedStarts; ++i) {
      double value = objective(fine)({first[i].best})[0];
      search_result refined =
          pattern_search(objective(fine), box(), first[i].best, value, {0.01, 1e-4, 3000});
      report_.evaluations += refined.evaluations + 1;
      finalists.push_back(values_at(refined.best));
    }
    return best_confirmed(finalists);
  }

  std::vector<double> best_confirmed(const std::vector<std::vector<double>>& finalists) {
    std::optional<std::size_t> best;
    std::vector<judged_taps> judged;
    for (std::size_t i = 0; i < finalists.size(); ++i) {
      judged.push_back(judge(finalists[i], {}, 0));
      bool better = !best || judged[i].score > judged[*best].score;
      if (judged[i].score > kNoScore && better && output_stays_bounded(finalists[i], judged[i].pulse))
        best = i;
    }
    report_.default_eye = judged[0].eye;
    if (textbook_) report_.textbook_eye = judged[1].eye;
    if (!best)
      throw host_error(exit_code::no_open_eye,
                       "no tap set, not even the defaults, is stable on this channel");
    report_.tuned_eye = judged[*best].eye;
    return finalists[*best];
  }

  // The equalised output of a long PRBS run never exceeds the bound of the
  // equalised pulse, A * the largest sum of |p| one UI apart, that any
  // stable linear path keeps.
  bool output_stays_bounded(const std::vector<double>& values, const std::vector<double>& pulse) const {
    auto a = static_cast<std::size_t>(options_.link.samples_per_ui);
    double bound = 0.0;
    for (std::size_t phase = 0; phase < a; ++phase) {
      double sum = 0.0;
      for (std::size_t i = phase; i < pulse.size(); i += a) sum += std::abs(pulse[i]);
      bound = std::max(bound, kNrzLevel * sum);
    }
    channel_setup channel{setup_.impulse, dt_, options_.link.samples_per_ui,
                          cheapest_convolution(setup_.impulse.size(), options_.link.samples_per_ui, true)};
    std::unique_ptr<received_signal> signal = pattern_through_channel(7, kBoundCheckBits, channel);
    ami_session session(*model_, setup_for(values));
    double largest = 0.0;
    link_sinks sinks;
    sinks.received = [](std::int64_t, const double*, std::size_t) {};
    sinks.equalized = [&](std::int64_t, const double* samples, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(samples[i]));
    };
    run_link_pass(*signal, session, setup_.block_size, 1, sinks, [](std::int64_t, std::int64_t) {});
    return largest <= 1.01 * bound + 1e-12;
  }

  void finish_report(std::vector<double> tuned) {
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
      report_.paths.push_back(leaves_[i].path);
      report_.free.push_back(leaves_[i].free);
      report_.default_taps.push_back(leaves_[i].value);
      if (tuned[i] == 0.0) {
        tuned[i] = kSmallestWrittenTap;
        report_.notes.push_back(leaves_[i].path +
                                ": the best value is 0, written as 1e-9 because the model drops "
                                "zero taps (every later tap would move one UI earlier)");
      }
    }
    report_.tuned_taps = tuned;
    report_.textbook_taps = textbook_;
    report_.eye_open = report_.tuned_eye.eye_opening_ratio > 0.0;
    if (!report_.eye_open)
      report_.notes.push_back("No stable tap set opens the eye at this BER; the best found is shown");
    std::vector<parameter_choice> choices = passed_;
    for (parameter_choice& choice : leaf_choices(leaves_, tuned)) choices.push_back(std::move(choice));
    for (const parameter_choice& choice : choices)
      report_.set_options.push_back("--set " + choice.path + "=" + choice.value);
    run_settings run = options_;
    run.link.ami_path = report_.ami_path;
    run.link.model_path = report_.model_path;
    run.link.choices = choices;
    // The run shows the eye the taps were tuned for: the same noise, and the
    // aggressors where the search held them.
    run.eye.noise_rms = report_.noise_rms;
    run.link.aggressor_phases = held_aggressor_phases();
    report_.time_domain = run_link(run, progress_);
    if (tune_.write_ami_path) {
      write_text_file(*tune_.write_ami_path, tuned_ami_text(file_text(report_.ami_path), leaves_, tuned));
      report_.written_ami = *tune_.write_ami_path;
      note_a_kept_modulation();
    }
  }

  std::vector<double> held_aggressor_phases() {
    if (!options_.link.aggressor_phases.empty() || shifts_.empty()) return options_.link.aggressor_phases;
    std::vector<double> phases;
    for (int shift : shifts_) phases.push_back(static_cast<double>(shift) / options_.link.samples_per_ui);
    std::string list;
    for (double phase : phases) list += (list.empty() ? "" : ", ") + printed("%.4g UI", phase);
    report_.notes.push_back("Aggressors held at " + list +
                            " for every tap set: the phases that close the default taps' eye the most");
    return phases;
  }

  // The tuned .ami keeps its own Modulation: a simulator reading it would
  // run the link other than it was tuned.
  void note_a_kept_modulation() {
    std::optional<std::string> declared = declared_modulation(ami_);
    std::optional<modulation> kept = declared ? parse_modulation(*declared) : modulation::nrz;
    if (kept == symbols_) return;
    report_.notes.push_back(*tune_.write_ami_path + " keeps Modulation " +
                            declared.value_or("NRZ (none given)") + " of " + report_.ami_path +
                            ", but the taps were tuned for " + modulation_name(symbols_) +
                            (symbols_ == modulation::pam4 ? ": start from models/tapline_rx_pam4.ami instead"
                                                          : ": start from models/tapline_rx.ami instead"));
  }

  run_settings options_;
  tune_settings tune_;
  progress_callback progress_;
  tune_report report_;
  ami_node ami_;
  std::vector<parameter_choice> fixed_, passed_;
  std::vector<tuning_leaf> leaves_;
  std::vector<int> free_;
  tap_layout layout_;
  double dt_ = 0.0;
  pulse_response channel_pulse_;
  modulation symbols_ = modulation::nrz;
  std::vector<std::vector<double>> crosstalk_pulses_;  // each aggressor's, through the channel
  std::vector<int> shifts_;                            // each aggressor's symbol phase, in samples
  simulation_setup setup_;
  const ami_library* model_ = nullptr;
  std::optional<std::vector<double>> textbook_;
};

}  // namespace

tune_report run_tune(const run_settings& options, const tune_settings& tune,
                     const progress_callback& progress) {
  if (tune.write_ami_path) check_writable(*tune.write_ami_path);
  return tap_tuner(options, tune, progress).tune();
}

}  // namespace tapline::host
