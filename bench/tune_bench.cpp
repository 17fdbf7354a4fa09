// tapline tune on the shipped real channel at 53.125 Gb/s, 32 samples/UI:
// the eight taps of tapline_rx, on one thread and on every core.
#include <benchmark/benchmark.h>

#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/tune_run.h"

namespace {

using namespace tapline::host;

void tune_real_channel(benchmark::State& state) {
  run_settings options;
  options.link.model_path = TAPLINE_MODEL;
  options.link.ami_path = TAPLINE_AMI;
  options.link.channel_path = TAPLINE_CHANNEL;
  options.link.bit_time = 18.82353e-12;
  options.link.threads = static_cast<int>(state.range(0));
  options.outputs.json = true;
  for (auto _ : state) {
    // The model's console lines of the confirming PRBS run would drown the table.
    simulation_setup discarded;
    discarded.model_output_discarded = true;
    console_diversion quiet(discarded);
    tune_report report = run_tune(options, {}, [](std::int64_t, std::int64_t) {});
    benchmark::DoNotOptimize(report.tuned_eye.eye_opening_ratio);
    state.counters["evaluations"] = report.evaluations;
  }
}
BENCHMARK(tune_real_channel)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
