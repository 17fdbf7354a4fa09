#include "tools/host/driving/link_tune.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/base/worker_threads.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_front_end.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/driving/tap_judge.h"
#include "tools/host/driving/tune_run.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/stimulus.h"
#include "tools/host/tuning/cursor_equalizer.h"

namespace tapline::host {

namespace {

constexpr int kTxPre = 3;              // c(-3), c(-2), c(-1)
constexpr int kTxTaps = 5;             // and c(0), c(1)
constexpr int kMostPostCursors = 80;   // UIs after the main the ranking counts
constexpr int kPhaseSteps = 8;         // the ranking's phases: the peak and 1/8 UI either side
constexpr std::size_t kFinalists = 4;  // the best settings tuned in full
// The ranking's Tx FFE when it is not searched: the lanes carry the given one.
const std::vector<double> kNoTxFfe{0.0, 0.0, 0.0, 1.0, 0.0};
// UIs over which the noise after the CTLE and filter is correlated, as the
// ranking counts it: the model's taps, one UI apart, see it coloured.
constexpr int kNoiseLags = 8;

// Grid values to 1e-12: 0.02 steps from -0.06 give -0.04 and 0.06, not
// their sums' rounding.
double on_grid(double value) { return std::round(value * 1e12) / 1e12; }

std::vector<double> grid_values(const grid_range& range) {
  auto steps = static_cast<long>(std::floor((range.highest - range.lowest) / range.step + 1e-9));
  std::vector<double> values;
  for (long k = 0; k <= steps; ++k)
    values.push_back(on_grid(range.lowest + static_cast<double>(k) * range.step));
  return values;
}

// Every c(-3), c(-2), c(-1), c(1) of the grid whose c(0) stays at or above
// lowest_main, as the five taps c(-3)..c(1): c(0) is 1 less the others'
// magnitudes.
std::vector<std::vector<double>> tx_grid(const link_tune_grid& grid) {
  std::vector<std::vector<double>> axes;
  for (const grid_range& range : grid.tx) axes.push_back(grid_values(range));
  std::vector<std::vector<double>> sets;
  for (double m3 : axes[0])
    for (double m2 : axes[1])
      for (double m1 : axes[2])
        for (double p1 : axes[3]) {
          double main = on_grid(1.0 - std::abs(m3) - std::abs(m2) - std::abs(m1) - std::abs(p1));
          if (main >= grid.lowest_main - 1e-9) sets.push_back({m3, m2, m1, main, p1});
        }
  return sets;
}

struct gain_pair {
  std::optional<double> gdc, gdc2;
};

std::vector<gain_pair> ctle_grid(const link_tune_grid& grid, bool tuned) {
  if (!tuned) return {{}};
  std::vector<gain_pair> pairs;
  for (double gdc : grid_values(grid.gdc_db))
    for (double gdc2 : grid_values(grid.gdc2_db)) pairs.push_back({gdc, gdc2});
  return pairs;
}

// The lanes of one CTLE setting before any Tx FFE, as symbol-spaced
// cursors at a few phases: what every Tx FFE combination of the grid is a
// weighted sum of five shifted copies of.
struct ctle_lanes {
  struct phase {
    std::vector<double> cursors;  // the main at index pre
  };
  std::vector<phase> phases;
  int pre = 0;
  double noise_variance = 0.0;         // the receiver's noise at the model's input
  std::vector<double> noise_lags;      // its autocorrelation at 0, 1, ... UI; noise_lags[0] is the variance
  bool crosstalk_own_tx = false;       // the aggressors send their own Tx FFE, folded in already
  std::vector<double> crosstalk_lags;  // sum over aggressors of their autocorrelation at 0..4 UI, per phase
};

std::vector<double> pulse_of(const std::vector<double>& impulse, double dt, int samples_per_ui) {
  return pulse_from_impulse(impulse, dt, samples_per_ui).samples;
}

// The mean over the UI's phases of sum_n x[n] x[n + lag UI].
double autocorrelation(const std::vector<double>& pulse, int lag, int samples_per_ui) {
  auto shift = static_cast<std::size_t>(lag * samples_per_ui);
  double sum = 0.0;
  for (std::size_t m = 0; m + shift < pulse.size(); ++m) sum += pulse[m] * pulse[m + shift];
  return sum / samples_per_ui;
}

ctle_lanes lanes_for(const link_lanes& raw, const link_blocks& blocks, const run_settings& options, int pre,
                     double noise_rms, double dt) {
  const int a = options.link.samples_per_ui;
  link_channel victim = raw.victim;
  std::vector<aggressor_channel> aggressors = raw.aggressors;
  fold_link_blocks(victim, aggressors, blocks, options.link.bit_time, a, dt);
  pulse_response pulse = pulse_from_impulse(victim.impulse, dt, a);
  ctle_lanes lanes;
  lanes.pre = pre;
  for (int step : {-1, 0, 1}) {
    auto centre = static_cast<long>(pulse.peak) + step * a / kPhaseSteps;
    ctle_lanes::phase phase;
    for (int n = -pre; n <= kMostPostCursors; ++n) {
      long at = centre + static_cast<long>(n) * a;
      phase.cursors.push_back(at >= 0 && at < static_cast<long>(pulse.samples.size())
                                  ? pulse.samples[static_cast<std::size_t>(at)]
                                  : 0.0);
    }
    lanes.phases.push_back(std::move(phase));
  }
  std::vector<double> noise = receiver_sample_response(blocks, dt, options.link.bit_time);
  for (int lag = 0; lag <= kNoiseLags; ++lag)
    lanes.noise_lags.push_back(noise_rms * noise_rms * autocorrelation(noise, lag, a) * a);
  lanes.noise_variance = lanes.noise_lags[0];
  lanes.crosstalk_own_tx = blocks.aggressor_tx.has_value();
  lanes.crosstalk_lags.assign(kTxTaps, 0.0);
  for (const aggressor_channel& aggressor : aggressors) {
    std::vector<double> crosstalk = pulse_of(aggressor.impulse, dt, a);
    for (int lag = 0; lag < kTxTaps; ++lag) lanes.crosstalk_lags[lag] += autocorrelation(crosstalk, lag, a);
  }
  return lanes;
}

// The model's shape as the ranking sees it: its feed-forward and feedback
// tap counts and the feed-forward tap that carries the main cursor.
struct model_shape {
  int fwd = 0, bwd = 0, main_tap = 0;
  double level_spacing = 1.0;    // the eye's half height over A per unit main cursor (PAM4: 1/3)
  double symbol_variance = 1.0;  // the symbols' mean square over A^2 (PAM4: 5/9)
};

// y = g / (1 - B), the model's output cursors from its feed-forward output.
std::vector<double> through_feedback(std::vector<double> g, const std::vector<double>& bwd) {
  for (std::size_t n = 0; n < g.size(); ++n)
    for (std::size_t j = 1; j <= bwd.size() && j <= n; ++j) g[n] += bwd[j - 1] * g[n - j];
  return g;
}

// The Gaussian signal-to-(ISI + noise + crosstalk) ratio of one Tx FFE on
// one CTLE setting at one phase, the model's taps its least-squares ones.
double merit_at(const std::vector<double>& q, int pre, const std::vector<double>& tx, const ctle_lanes& lanes,
                const model_shape& shape, double amplitude) {
  int size = static_cast<int>(q.size());
  std::vector<double> r(q.size(), 0.0);
  for (int n = 0; n < size; ++n)
    for (int k = -kTxPre; k < kTxTaps - kTxPre; ++k) {
      int from = n - k;
      if (from >= 0 && from < size) r[n] += tx[k + kTxPre] * q[from];
    }
  double input_noise = lanes.noise_variance / (amplitude * amplitude);
  equalizer_taps taps = least_squares_taps({r, pre}, shape.fwd, shape.main_tap, shape.bwd, input_noise);
  std::vector<double> g(q.size(), 0.0);
  for (int n = 0; n < size; ++n)
    for (int i = 0; i < shape.fwd; ++i) {
      int from = n + shape.main_tap - i;
      if (from >= 0 && from < size) g[n] += taps.fwd[i] * r[from];
    }
  // The model's own response to one sample, one UI apart: its noise gain.
  std::vector<double> unit(q.size(), 0.0);
  for (int i = 0; i < shape.fwd && i < size; ++i) unit[i] = taps.fwd[i];
  std::vector<double> model = through_feedback(unit, taps.bwd);
  std::vector<double> y = through_feedback(g, taps.bwd);
  double gain = 0.0, isi = 0.0, noise = 0.0;
  for (double h : model) gain += h * h;
  for (int i = 0; i < size; ++i)
    for (int d = -kNoiseLags; d <= kNoiseLags; ++d)
      if (i + d >= 0 && i + d < size) noise += model[i] * model[i + d] * lanes.noise_lags[std::abs(d)];
  for (int n = 0; n < size; ++n)
    if (n != pre) isi += y[n] * y[n];
  double crosstalk = lanes.crosstalk_own_tx ? lanes.crosstalk_lags[0] : 0.0;
  for (int k = 0; k < kTxTaps && !lanes.crosstalk_own_tx; ++k)
    for (int l = 0; l < kTxTaps; ++l) crosstalk += tx[k] * tx[l] * lanes.crosstalk_lags[std::abs(k - l)];
  double a2 = amplitude * amplitude;
  double signal = a2 * std::pow(shape.level_spacing * y[pre], 2.0);
  double spread = a2 * shape.symbol_variance * (isi + crosstalk * gain) + noise;
  return 10.0 * std::log10(signal / std::max(spread, 1e-300));
}

double merit_of(const std::vector<double>& tx, const ctle_lanes& lanes, const model_shape& shape) {
  double best = -1e300;
  for (const ctle_lanes::phase& phase : lanes.phases)
    best = std::max(best, merit_at(phase.cursors, lanes.pre, tx, lanes, shape, kNrzLevel));
  return std::isfinite(best) ? best : -1e300;
}

model_shape shape_of(const tuning_link& link) {
  if (!link.layout.complete)
    throw host_error(exit_code::bad_input,
                     link.ami_path +
                         ": --tune-tx and --tune-ctle rank settings by the model's "
                         "least-squares taps, which need its fwd.tapK and bwd.tapJ leaves");
  model_shape shape;
  shape.fwd = static_cast<int>(link.layout.fwd.size());
  shape.bwd = static_cast<int>(link.layout.bwd.size());
  shape.main_tap = std::min(1, shape.fwd - 1);
  if (link.symbols == modulation::pam4) {
    shape.level_spacing = 1.0 / 3.0;
    shape.symbol_variance = 5.0 / 9.0;
  }
  return shape;
}

run_settings without_tuned_blocks(const run_settings& options) {
  run_settings base = options;
  base.link.tx_ffe_taps.clear();
  base.link.tx_ffe_main.reset();
  base.link.aggressor_tx_ffe_taps.clear();
  base.link.tx_rise_time.reset();
  base.link.ctle.reset();
  base.link.rx_filter.reset();
  return base;
}

std::string number(double value) {
  char buffer[32];
  return std::string(format_exact(value, buffer));
}

// "0.1,-0.2", each number as it reads back.
std::string number_list(const std::vector<double>& values) {
  std::string text;
  for (double value : values) text += (text.empty() ? "" : ",") + number(value);
  return text;
}

}  // namespace

run_settings with_setting(const run_settings& options, const link_setting& setting) {
  run_settings tuned = options;
  if (!setting.tx.empty()) {
    tuned.link.tx_ffe_taps = setting.tx;
    tuned.link.tx_ffe_main = kTxPre;
  }
  if (setting.gdc_db) {
    ctle_settings ctle = options.link.ctle.value_or(ctle_settings{});
    ctle.gdc_db = *setting.gdc_db;
    ctle.gdc2_db = *setting.gdc2_db;
    tuned.link.ctle = ctle;
  }
  return tuned;
}

std::vector<link_setting> ranked_link_settings(const run_settings& options, const tune_settings& tune,
                                               channel_cache* cache) {
  const link_tune_grid& grid = tune.grid;
  run_settings base = without_tuned_blocks(options);
  tuning_link link = load_tuning_link(base, tune, cache);
  model_shape shape = shape_of(link);
  double dt = exact_sample_interval(options.link.bit_time, options.link.samples_per_ui);
  link_lanes raw = load_lanes(base, dt, cache);
  std::vector<std::vector<double>> txs =
      tune.tune_tx ? tx_grid(grid) : std::vector<std::vector<double>>{kNoTxFfe};
  std::vector<gain_pair> gains = ctle_grid(grid, tune.tune_ctle);
  int pre = kTxPre + shape.fwd + 2;
  int threads = threads_to_use(options.link.threads);

  std::vector<ctle_lanes> per_ctle(gains.size());
  run_on_threads(std::min<int>(threads, static_cast<int>(gains.size())), [&](int worker) {
    for (std::size_t i = static_cast<std::size_t>(worker); i < gains.size();
         i += static_cast<std::size_t>(std::min<int>(threads, static_cast<int>(gains.size())))) {
      run_settings setting = with_setting(options, {{}, gains[i].gdc, gains[i].gdc2, 0.0});
      link_blocks blocks = blocks_of(setting.link);
      // A Tx FFE not searched stays as given, folded into the lanes.
      if (tune.tune_tx) blocks.tx.reset();
      per_ctle[i] = lanes_for(raw, blocks, options, pre, link.noise_rms, dt);
    }
  });

  std::size_t count = gains.size() * txs.size();
  std::vector<double> merits(count);
  run_on_threads(threads, [&](int worker) {
    for (std::size_t i = static_cast<std::size_t>(worker); i < count; i += static_cast<std::size_t>(threads))
      merits[i] = merit_of(txs[i % txs.size()], per_ctle[i / txs.size()], shape);
  });
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return merits[x] > merits[y]; });
  std::vector<link_setting> ranked;
  ranked.reserve(count);
  for (std::size_t i : order) {
    const gain_pair& gain = gains[i / txs.size()];
    ranked.push_back(
        {tune.tune_tx ? txs[i % txs.size()] : std::vector<double>{}, gain.gdc, gain.gdc2, merits[i]});
  }
  return ranked;
}

link_tune_report run_link_tune(const run_settings& options, const tune_settings& tune,
                               const progress_callback& progress, channel_cache* cache) {
  auto started = std::chrono::steady_clock::now();
  link_tune_report report;
  std::vector<link_setting> ranked = ranked_link_settings(options, tune, cache);
  report.ranked = ranked.size();
  report.ranking_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The finalists' closing runs write no waveform: only the chosen one's is kept.
  run_settings quiet = options;
  quiet.outputs.output_path.reset();
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < ranked.size() && i < kFinalists; ++i) {
    // The model's console lines once: a later finalist's only repeat them.
    std::optional<console_silence> repeated_lines;
    if (i > 0) repeated_lines.emplace();
    tune_report tuned = run_tune(with_setting(quiet, ranked[i]), tune, progress, cache);
    report.finalists.push_back(ranked[i]);
    report.finalist_heights.push_back(tuned.tuned_eye.eye_height);
    report.finalist_ratios.push_back(tuned.tuned_eye.eye_opening_ratio);
    bool better = !best || tuned.tuned_eye.eye_height > report.tuned.tuned_eye.eye_height;
    if (better) {
      best = i;
      report.tuned = std::move(tuned);
    }
  }
  report.chosen = ranked[*best];
  // The same tune again, deterministic, this time writing the waveform.
  if (options.outputs.output_path)
    report.tuned = run_tune(with_setting(options, report.chosen), tune, progress, cache);
  report.tuned.notes.push_back("The noise enters at the receiver input, ahead of the CTLE and the Rx filter");
  run_settings chosen = with_setting(options, report.chosen);
  if (!chosen.link.tx_ffe_taps.empty())
    report.link_options.push_back(
        "--tx-ffe " + number_list(chosen.link.tx_ffe_taps) +
        (chosen.link.tx_ffe_main ? " --tx-ffe-main " + std::to_string(*chosen.link.tx_ffe_main) : ""));
  if (!chosen.link.aggressor_tx_ffe_taps.empty())
    report.link_options.push_back("--aggressor-tx-ffe " + number_list(chosen.link.aggressor_tx_ffe_taps));
  if (chosen.link.tx_rise_time)
    report.link_options.push_back("--tx-rise-time " + number(*chosen.link.tx_rise_time));
  if (chosen.link.ctle) report.link_options.push_back("--ctle " + ctle_text(*chosen.link.ctle));
  if (chosen.link.rx_filter) report.link_options.push_back("--rx-filter " + number(*chosen.link.rx_filter));
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

std::string link_comment(const std::vector<std::string>& link_options) {
  std::string line = kLinkCommentStart;
  for (const std::string& option : link_options) line += " " + option;
  return line + "\n";
}

std::vector<std::string> link_comment_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t at = text.find(kLinkCommentStart);
  if (at == std::string::npos) return words;
  std::size_t end = text.find('\n', at);
  std::size_t start = at + std::string(kLinkCommentStart).size();
  std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::size_t from = 0;
  while ((from = line.find_first_not_of(" \t\r", from)) != std::string::npos) {
    std::size_t to = line.find_first_of(" \t\r", from);
    words.push_back(line.substr(from, to - from));
    from = to;
  }
  return words;
}

}  // namespace tapline::host
