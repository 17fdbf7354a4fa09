// tapline sweep: fifty statistical-eye cases of real channels (the two
// shipped ones, alone and cascaded), on one job and on every core.
#include <benchmark/benchmark.h>

#include "tools/host/cli/sweep_command.h"

namespace {

using namespace tapline::host;

// 5 channels x 5 bit times x 2 values of fwd.tap2 = 50 cases; the sweep's
// channel cache parses the two files once and builds 25 lanes, one per
// channel and bit time.
command_line fifty_cases(int jobs) {
  const std::string backplane = TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_THRU.s4p";
  const std::string cable = TAPLINE_CHANNELS_DIR "/CA_19p75dB_thru.s4p";
  command_line options;
  options.what = command::sweep;
  options.run.link.model_path = TAPLINE_MODEL;
  options.sweep.ami_list = {TAPLINE_AMI};
  options.sweep.channel_list = {backplane, cable, backplane + "+" + cable, cable + "+" + backplane,
                                backplane + "+" + backplane};
  options.sweep.bit_time_list = {50e-12, 38.787878e-12, 25e-12, 18.82353e-12, 15e-12};
  options.sweep.set_lists = {{"fwd.tap2", {"0.33", "0.2"}}};
  options.sweep.jobs = jobs;
  return options;
}

void sweep_fifty_real_cases(benchmark::State& state) {
  command_line options = fifty_cases(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sweep_result result = run_sweep(options);
    benchmark::DoNotOptimize(result.rows.back().after.eye_height);
    state.counters["cases"] = static_cast<double>(result.rows.size());
    state.counters["failed"] = result.failed;
    state.counters["jobs"] = result.jobs;
  }
}
BENCHMARK(sweep_fifty_real_cases)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
