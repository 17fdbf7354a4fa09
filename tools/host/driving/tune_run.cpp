#include "tools/host/driving/tune_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "tools/host/analysis/opening_ratio.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/modulation.h"
#include "tools/host/base/number_text.h"
#include "tools/host/base/worker_threads.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/closing_run_bits.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/driving/tap_judge.h"
#include "tools/host/driving/tuning_leaves.h"
#include "tools/host/signals/stimulus.h"
#include "tools/host/tuning/cursor_equalizer.h"
#include "tools/host/tuning/feedback_stability.h"
#include "tools/host/tuning/gaussian_figure.h"
#include "tools/host/tuning/tap_layout.h"
#include "tools/host/tuning/tap_search.h"

namespace tapline::host {

namespace {

constexpr int kSearchPhases = 8;  // sampling phases per UI the search's eyes look at
constexpr int kCoarseBins = 256;  // bins per swing of the first search's eyes
// Bins per eye of the refining search's: PAM4's three eyes share the swing,
// and at NRZ's bins per swing their steps hide the small gains the refining
// looks for.
constexpr int kFineBinsPerEye = 1024;
constexpr int kDrawnStarts = 24;          // tap sets drawn over the Ranges, climbed by the Gaussian figure
constexpr std::uint64_t kDrawnSeed = 23;  // their fixed seed
constexpr std::size_t kClimbedAfterFigure = 4;  // the Gaussian figure's best optima the cheap eyes climb from
constexpr std::size_t kRefinedStarts = 2;       // the best climbs refined on finer eyes
constexpr std::size_t kGuessedSearchEvaluations = 400;  // one search's eyes, for the progress bar

// The closing run repeats the channel's warnings: only its own are added.
void add_new_warnings(std::vector<std::string>& warnings, const std::vector<std::string>& more) {
  for (const std::string& warning : more)
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(warning);
}

// The report's account of the link, before any tap set is judged.
tune_report report_of(const tuning_link& link) {
  tune_report report;
  report.channel = link.channel;
  report.model_path = link.model_path;
  report.ami_path = link.ami_path;
  report.sets = choice_texts(link.options.link.choices);
  report.bit_time = link.options.link.bit_time;
  report.samples_per_ui = link.options.link.samples_per_ui;
  report.ber = link.options.eye.ber;
  report.noise_rms = link.noise_rms;
  report.symbols = link.symbols;
  report.notes = link.notes;
  report.warnings = link.warnings;
  report.threads = threads_to_use(link.options.link.threads);
  return report;
}

// The searches over the free leaves and the confirmation of their results:
// the search's figures (evaluations, the default, textbook and tuned eyes)
// go into the report.
class tap_tuner {
 public:
  tap_tuner(const tuning_link& link, const tap_judge& judge, tune_report& report,
            const search_progress_callback& searching)
      : link_(link), judge_(judge), report_(report), searching_(searching) {
    ranges_ = ranges_of(link);
    for (int i = 0; i < static_cast<int>(link.leaves.size()); ++i)
      if (link.leaves[i].free) free_.push_back(i);
  }

  // For a symbol-spaced equaliser the Gaussian figure first climbs from
  // every start and its optima join the starts. Cheap eyes then rank them
  // and climb from the best few, finer eyes refine the best of those, and
  // the finalists (with the defaults and textbook taps, so the result is
  // never worse than either) are judged by the full eye.
  std::vector<double> search_and_confirm() {
    simulation_setup silent;
    silent.model_output_discarded = true;
    console_diversion quiet(silent);
    search_starts starts = search_starts_of(link_, ranges_);
    textbook_ = starts.textbook;
    std::vector<search_point> points;
    for (const auto& values : starts.list) points.push_back(point_of(values));
    std::vector<search_point> optima;  // the Gaussian figure's, from the starts and drawn tap sets
    if (link_.layout.complete) {
      std::vector<search_point> figure_starts = points;
      for (const auto& values : drawn_tap_sets(link_.layout, ranges_, kDrawnStarts, kDrawnSeed))
        figure_starts.push_back(point_of(values));
      for (const search_result& climbed : figure_searches(figure_starts)) optima.push_back(climbed.best);
    }
    std::size_t from_optima = std::min(optima.size(), kClimbedAfterFigure);
    planned_ = static_cast<int>(points.size() + optima.size() +
                                (points.size() + from_optima + kRefinedStarts) * kGuessedSearchEvaluations);
    const eye_quality coarse{kCoarseBins, kSearchPhases};
    const search_settings climbing{0.1, 0.01, 3000};
    std::vector<search_result> climbed = searches_from_best(points, coarse, points.size(), climbing);
    for (search_result& result : searches_from_best(optima, coarse, from_optima, climbing))
      climbed.push_back(std::move(result));
    std::vector<search_point> bests;
    for (const search_result& result : climbed) bests.push_back(result.best);
    std::vector<std::vector<double>> finalists{link_.defaults};
    if (textbook_) finalists.push_back(*textbook_);
    for (const search_result& refined :
         searches_from_best(bests, {kFineBinsPerEye * eye_count(link_.symbols), kSearchPhases},
                            kRefinedStarts, {0.01, 1e-4, 3000}))
      finalists.push_back(values_at(refined.best));
    return best_confirmed(finalists);
  }

 private:
  std::vector<search_result> figure_searches(const std::vector<search_point>& points) {
    auto threads = static_cast<unsigned>(report_.threads);
    std::vector<double> values = gaussian_objective(values_on_threads(threads))(points);
    std::vector<search_result> climbed =
        searches_in_parallel(points, values, threads,
                             [this](const point_values& values_of) { return gaussian_objective(values_of); },
                             box(), {0.1, 1e-2, 3000});
    for (const search_result& result : climbed) report_.ranked += result.evaluations + 1;
    return climbed;
  }

  // The points judged by eyes of this quality, then a search from each of
  // the `count` best (each point once, the searches side by side), best first.
  std::vector<search_result> searches_from_best(const std::vector<search_point>& points, eye_quality quality,
                                                std::size_t count, const search_settings& settings) {
    auto threads = static_cast<unsigned>(report_.threads);
    std::vector<double> values = objective(quality, values_on_threads(threads))(points);
    report_.evaluations += static_cast<int>(points.size());
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
    std::vector<search_point> taken;
    std::vector<double> taken_values;
    for (std::size_t i : order) {
      if (taken.size() == count || std::find(taken.begin(), taken.end(), points[i]) != taken.end()) continue;
      taken.push_back(points[i]);
      taken_values.push_back(values[i]);
    }
    std::vector<search_result> searched = searches_in_parallel(
        taken, taken_values, threads,
        [this, quality](const point_values& values_of) { return objective(quality, values_of); }, box(),
        settings);
    for (const search_result& result : searched) report_.evaluations += result.evaluations;
    std::stable_sort(searched.begin(), searched.end(),
                     [](const search_result& a, const search_result& b) { return a.value > b.value; });
    return searched;
  }

  batch_objective gaussian_objective(const point_values& values_of) const {
    auto sequences = std::make_shared<phase_sequences>(
        phase_sequences_of(link_.channel_pulse.samples, link_.options.link.samples_per_ui, kSearchPhases,
                           link_.crosstalk_pulses, judge_.held_shifts()));
    gaussian_conditions conditions{kNrzLevel, link_.noise_rms, link_.options.eye.ber, link_.symbols};
    return [this, sequences, conditions, values_of](const std::vector<search_point>& points) {
      return values_of(points, [&](const search_point& p) {
        equalizer_taps taps = taps_of(link_.layout, values_at(p));
        if (feedback_root_radius(taps.bwd) >= kFeedbackPoleMargin) return kNoScore;
        return gaussian_opening_ratio(*sequences, taps, conditions);
      });
    };
  }

  std::vector<double> values_at(const search_point& point) const {
    std::vector<double> values = link_.defaults;
    for (std::size_t i = 0; i < free_.size(); ++i) values[free_[i]] = point[i];
    return values;
  }

  search_point point_of(const std::vector<double>& values) const {
    search_point point;
    for (int leaf : free_) point.push_back(values[leaf]);
    return point;
  }

  search_box box() const {
    search_box b;
    for (int leaf : free_) {
      b.lower.push_back(ranges_[leaf].lower);
      b.upper.push_back(ranges_[leaf].upper);
    }
    return b;
  }

  batch_objective objective(eye_quality quality, const point_values& values_of) {
    return [this, quality, values_of](const std::vector<search_point>& points) {
      std::vector<double> values =
          values_of(points, [&](const search_point& p) { return judge_.score(values_at(p), quality); });
      tell_progress(values);
      return values;
    };
  }

  // After each round of statistical eyes: the count, the best so far, and
  // the time the planned rest takes at the pace so far.
  void tell_progress(const std::vector<double>& values) {
    if (!searching_) return;
    std::lock_guard<std::mutex> one_at_a_time(progress_mutex_);
    judged_ += static_cast<int>(values.size());
    for (double v : values) best_ = std::max(best_, v);
    planned_ = std::max(planned_, judged_ + 1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    searching_({judged_, planned_, best_, seconds / judged_ * (planned_ - judged_)});
  }

  std::vector<double> best_confirmed(const std::vector<std::vector<double>>& finalists) {
    std::optional<std::size_t> best;
    std::vector<judged_taps> judged;
    for (std::size_t i = 0; i < finalists.size(); ++i) {
      judged.push_back(judge_.judge(finalists[i], {}, 0));
      tell_progress({judged[i].score});
      bool better = !best || judged[i].score > judged[*best].score;
      if (judged[i].score > kNoScore && better && judge_.output_stays_bounded(finalists[i], judged[i].pulse))
        best = i;
    }
    report_.default_eye = judged[0].eye;
    report_.textbook_taps = textbook_;
    if (textbook_) report_.textbook_eye = judged[1].eye;
    if (!best)
      throw host_error(exit_code::no_open_eye,
                       "no tap set, not even the defaults, is stable on this channel");
    report_.tuned_eye = judged[*best].eye;
    return finalists[*best];
  }

  const tuning_link& link_;
  const tap_judge& judge_;
  tune_report& report_;
  std::vector<leaf_range> ranges_;
  std::vector<int> free_;  // the leaves the search moves
  std::optional<std::vector<double>> textbook_;
  const search_progress_callback& searching_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::mutex progress_mutex_;  // the searches side by side tell their progress in turn
  int judged_ = 0, planned_ = 0;
  double best_ = kNoScore;
};

// Within this share of its Range's width of a bound (the first searches'
// finest step), a tap sits at it.
constexpr double kAtLimitShare = 0.01;

// The free leaves the search left at a bound of their Range, where a wider
// Range might open the eye further: named in the report and in a note each.
void add_range_limits(tune_report& report, const tuning_link& link, const std::vector<double>& tuned) {
  for (std::size_t i = 0; i < link.leaves.size(); ++i) {
    const tuning_leaf& leaf = link.leaves[i];
    double margin = kAtLimitShare * (leaf.upper - leaf.lower);
    bool at_lower = tuned[i] <= leaf.lower + margin, at_upper = tuned[i] >= leaf.upper - margin;
    if (!leaf.free || leaf.upper == leaf.lower || !(at_lower || at_upper)) continue;
    report.at_range_limit.push_back(leaf.path);
    report.notes.push_back(leaf.path + " is at the " + (at_lower ? "lower" : "upper") +
                           " limit of its Range (within 1 %; " + tap_value_text(leaf.lower) + " to " +
                           tap_value_text(leaf.upper) + "): a wider Range might open the eye further");
  }
}

// The tuned values as written: never 0, which the model drops.
void add_tuned_taps(tune_report& report, const tuning_link& link, std::vector<double> tuned) {
  add_range_limits(report, link, tuned);
  for (std::size_t i = 0; i < link.leaves.size(); ++i) {
    const tuning_leaf& leaf = link.leaves[i];
    report.paths.push_back(leaf.path);
    report.free.push_back(leaf.free);
    report.default_taps.push_back(leaf.value);
    if (tuned[i] == 0.0) {
      tuned[i] = kSmallestWrittenTap;
      report.notes.push_back(leaf.path +
                             ": the best value is 0, written as 1e-9 because the model drops "
                             "zero taps (every later tap would move one UI earlier)");
    }
  }
  report.tuned_taps = std::move(tuned);
}

// The tuned taps stand or fall by the figures the run with them prints: a
// shut eye there is no tuning, whatever the search's eyes said.
void judge_by_closing_run(tune_report& report) {
  report.eye_open = is_open(equalised_opening_ratio(report.time_domain.statistical));
  if (!report.eye_open)
    report.notes.push_back("No stable tap set opens the eye at this BER; the best found is shown");
}

// The phases the closing run gives the aggressors: the given ones, or where
// the search held them (a note says so).
std::vector<double> held_aggressor_phases(tune_report& report, const tuning_link& link,
                                          const std::vector<int>& shifts) {
  const std::vector<double>& given = link.options.link.aggressor_phases;
  if (!given.empty() || shifts.empty()) return given;
  std::vector<double> phases;
  for (int shift : shifts) phases.push_back(static_cast<double>(shift) / link.options.link.samples_per_ui);
  std::string list;
  for (double phase : phases) list += (list.empty() ? "" : ", ") + printed("%.4g UI", phase);
  report.notes.push_back("Aggressors held at " + list +
                         " for every tap set: the phases that close the default taps' eye the most");
  return phases;
}

// A PRBS run with the tuned taps, showing the eye they were tuned for: the
// same noise, and the aggressors where the search held them.
void add_closing_run(tune_report& report, const tuning_link& link, const std::vector<int>& shifts,
                     const progress_callback& progress, channel_cache* cache) {
  std::vector<parameter_choice> choices = choices_for(link, report.tuned_taps);
  for (const parameter_choice& choice : choices)
    report.set_options.push_back("--set " + choice.path + "=" + choice.value);
  run_settings run = link.options;
  run.link.ami_path = report.ami_path;
  run.link.model_path = report.model_path;
  run.link.choices = choices;
  run.eye.noise_rms = report.noise_rms;
  run.link.aggressor_phases = held_aggressor_phases(report, link, shifts);
  report.time_domain = run_link(run, progress, cache);
  add_new_warnings(report.warnings, report.time_domain.warnings);
}

}  // namespace

tune_report run_tune(const run_settings& options, const tune_settings& tune,
                     const progress_callback& progress, channel_cache* cache,
                     const search_progress_callback& searching) {
  tuning_link link = load_tuning_link(options, tune, cache);
  check_closing_run_bits(link);
  tune_report report = report_of(link);
  auto started = std::chrono::steady_clock::now();
  ami_library model(report.model_path);
  tap_judge judge(link, model);
  add_tuned_taps(report, link, tap_tuner(link, judge, report, searching).search_and_confirm());
  add_closing_run(report, link, judge.held_shifts(), progress, cache);
  judge_by_closing_run(report);
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

}  // namespace tapline::host
