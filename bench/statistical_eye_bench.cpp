// The full statistical eye (every phase of the UI, contours, bathtubs, map)
// of a long lossy line at 32 samples per UI, on 1 and more threads; and a
// PAM4 eye with sampling jitter and two crosstalk aggressors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/driving/channel_description.h"

namespace {

constexpr int kSamplesPerUi = 32;

// The pulse of a diffusive (RC- or skin-effect-limited) line: its step
// response is erfc(sqrt(tau / t)), and the pulse the step minus the step one
// UI later. tau = 0.5 UI leaves a t^-3/2 tail above 1e-4 of the peak for
// about 515 UI: about 515 cursors at each phase, ISI 1.8 times the main cursor.
std::vector<double> lossy_line_pulse() {
  constexpr double kTau = 0.5;
  auto step = [](double t) { return t > 0.0 ? std::erfc(std::sqrt(kTau / t)) : 0.0; };
  std::vector<double> pulse(600 * kSamplesPerUi);
  for (std::size_t n = 0; n < pulse.size(); ++n) {
    double t = static_cast<double>(n) / kSamplesPerUi;
    pulse[n] = step(t) - step(t - 1.0);
  }
  return pulse;
}

// Args: threads (0: one per hardware thread).
void statistical_eye_of_lossy_line(benchmark::State& state) {
  tapline::host::path_pulse pulse{lossy_line_pulse(), kSamplesPerUi, 100e-12 / kSamplesPerUi};
  tapline::host::statistical_eye_settings settings;
  settings.noise_rms = 0.002;
  settings.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tapline::host::compute_statistical_eye(pulse, settings));
}

BENCHMARK(statistical_eye_of_lossy_line)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// An equalised channel's pulse at 32 samples per UI: a main bump two UI wide
// (0.5 V peak) and a slowly decaying tail above 1e-4 of the peak for about
// 270 UI, 400 UI in all: about 400 cursors at each phase, ISI about a
// quarter of the main cursor, so the three PAM4 eyes are open.
double equalised_pulse(double t_ui) {
  constexpr double kPi = 3.141592653589793;
  if (t_ui < 0.0) return 0.0;
  if (t_ui < 2.0) return 0.5 * std::sin(0.5 * kPi * t_ui) * std::sin(0.5 * kPi * t_ui);
  double late = t_ui - 2.0;
  return 0.0015 * std::exp(-late / 80.0) * (1.0 - std::exp(-late));
}

std::vector<double> sampled(double (*pulse)(double), double delay_ui, double scale) {
  std::vector<double> samples(400 * kSamplesPerUi);
  for (std::size_t n = 0; n < samples.size(); ++n)
    samples[n] = scale * pulse(static_cast<double>(n) / kSamplesPerUi - delay_ui);
  return samples;
}

// Args: threads (0: one per hardware thread). PAM4, 0.01 UI rms random
// jitter, noise 1 mV, two aggressors at 1/50 of the victim: a far-end
// (derivative-like) one and a near-end (delayed copy) one.
void statistical_eye_pam4_jitter_crosstalk(benchmark::State& state) {
  tapline::host::path_pulse pulse{sampled(equalised_pulse, 0.0, 1.0), kSamplesPerUi, 100e-12 / kSamplesPerUi};
  std::vector<double> far_end = sampled(equalised_pulse, 0.0, 1.0 / 50),
                      later = sampled(equalised_pulse, 0.25, 1.0 / 50);
  for (std::size_t n = 0; n < far_end.size(); ++n) far_end[n] -= later[n];
  tapline::host::statistical_eye_settings settings;
  settings.noise_rms = 0.001;
  settings.symbols = tapline::host::modulation::pam4;
  settings.rj_ui = 0.01;
  settings.aggressors = {{far_end, 7}, {sampled(equalised_pulse, 0.3, 1.0 / 50), 19}};
  settings.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tapline::host::compute_statistical_eye(pulse, settings));
  tapline::host::statistical_eye eye = tapline::host::compute_statistical_eye(pulse, settings);
  state.counters["eye_height_mV"] = 1e3 * eye.eye_height;
  state.counters["without_crosstalk_mV"] = 1e3 * eye.eye_height_without_crosstalk;
}

BENCHMARK(statistical_eye_pam4_jitter_crosstalk)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The eye of `tapline channel` on the shipped cable at 53.125 Gb/s with 2 mV
// of noise (its pulse read once, outside the timing). Args: threads.
void statistical_eye_of_cable_53g(benchmark::State& state) {
  tapline::host::run_settings options;
  options.link.channel_path = TAPLINE_CABLE;
  options.link.bit_time = 18.823529e-12;
  options.link.threads = 1;
  tapline::host::channel_report channel = tapline::host::describe_channel(options);
  tapline::host::path_pulse pulse{channel.pulse, channel.samples_per_ui, channel.sample_interval};
  tapline::host::statistical_eye_settings settings;
  settings.noise_rms = 0.002;
  settings.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(tapline::host::compute_statistical_eye(pulse, settings));
  state.counters["eye_height_mV"] = 1e3 * tapline::host::compute_statistical_eye(pulse, settings).eye_height;
}

BENCHMARK(statistical_eye_of_cable_53g)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
