// tapline tune on the shipped channels at 53.125 Gb/s (GBd), 32 samples/UI:
// the eight taps of tapline_rx on the backplane, NRZ on the CA_19p75dB
// cable and PAM4 on the cable with both its crosstalk files, on one thread
// and on every core; and one evaluation of the search (one tap set judged
// by its cheap eye).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/tap_judge.h"
#include "tools/host/driving/tune_run.h"

namespace {

using namespace tapline::host;

void tune_channel(benchmark::State& state, const std::string& channel, const std::string& ami,
                  const std::vector<std::string>& aggressors) {
  run_settings options;
  options.link.model_path = TAPLINE_MODEL;
  options.link.ami_path = ami;
  options.link.channel_path = channel;
  options.link.aggressors = aggressors;
  options.link.bit_time = 18.823529e-12;
  options.link.threads = static_cast<int>(state.range(0));
  options.stimulus.bits = 15000;  // beyond the cable's 4,424-UI pulse, as the confirming run needs
  options.outputs.json = true;
  for (auto _ : state) {
    // The model's console lines of the confirming PRBS run would drown the table.
    simulation_setup discarded;
    discarded.model_output_discarded = true;
    console_diversion quiet(discarded);
    tune_report report = run_tune(options, {}, [](std::int64_t, std::int64_t) {});
    benchmark::DoNotOptimize(report.tuned_eye.eye_opening_ratio);
    state.counters["evaluations"] = report.evaluations;
    state.counters["ranked"] = report.ranked;
  }
}

void tune_real_channel(benchmark::State& state) { tune_channel(state, TAPLINE_CHANNEL, TAPLINE_AMI, {}); }
BENCHMARK(tune_real_channel)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The timing targets: NRZ under 5 s, PAM4 with FEXT and NEXT under 30 s (15 cores).
void tune_cable_nrz(benchmark::State& state) { tune_channel(state, TAPLINE_CABLE, TAPLINE_AMI, {}); }
BENCHMARK(tune_cable_nrz)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void tune_cable_pam4_fext_next(benchmark::State& state) {
  tune_channel(state, TAPLINE_CABLE, TAPLINE_PAM4_AMI, {TAPLINE_CABLE_FEXT, TAPLINE_CABLE_NEXT});
}
BENCHMARK(tune_cable_pam4_fext_next)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One tap set judged as the first search judges it (256 bins per swing, 8
// phases, or every phase with jitter or crosstalk), on one thread: the
// default taps, the equaliser's model run and the statistical eye.
void judge_default_taps(benchmark::State& state, run_settings options) {
  options.link.model_path = TAPLINE_MODEL;
  options.link.channel_path = TAPLINE_CHANNEL;
  options.link.bit_time = 18.823529e-12;
  options.link.threads = 1;
  tuning_link link = load_tuning_link(options, {});
  ami_library model(link.model_path);
  simulation_setup discarded;
  discarded.model_output_discarded = true;
  console_diversion quiet(discarded);
  tap_judge judge(link, model);
  const eye_quality coarse{256, 8};
  for (auto _ : state) benchmark::DoNotOptimize(judge.judge(link.defaults, coarse, 1).score);
  state.counters["score"] = judge.judge(link.defaults, coarse, 1).score;
}

// NRZ, 8 taps, 2 mV of noise.
void tune_evaluation_nrz(benchmark::State& state) {
  run_settings options;
  options.link.ami_path = TAPLINE_AMI;
  judge_default_taps(state, options);
}
BENCHMARK(tune_evaluation_nrz)->Unit(benchmark::kMillisecond);

// The README's PAM4 tune: the backplane's far-end crosstalk, 0.01 UI rms of
// random jitter, BER 1e-6.
void tune_evaluation_pam4_rj_fext(benchmark::State& state) {
  run_settings options;
  options.link.ami_path = TAPLINE_PAM4_AMI;
  options.link.aggressors = {TAPLINE_FEXT};
  options.eye.rj = 0.188e-12;
  options.eye.ber = 1e-6;
  judge_default_taps(state, options);
}
BENCHMARK(tune_evaluation_pam4_rj_fext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
