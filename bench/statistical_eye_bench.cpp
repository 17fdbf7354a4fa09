// The full statistical eye (every phase of the UI, contours, bathtubs, map)
// of a long lossy line at 32 samples per UI, on 1 and more threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tools/host/analysis/statistical_eye.h"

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

}  // namespace

BENCHMARK_MAIN();
