// The whole link of `tapline run`, end to end: PRBS-31 through a channel
// into the model loaded with dlopen, both eyes measured in their three
// passes. Items are samples (32 per UI); the bits/s counter is the rate a
// user sees. Also the channel alone, by each convolution method, to set the
// costs that choose between them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/signals/received_signal.h"
#include "tools/host/signals/stimulus.h"

namespace {

using namespace tapline::host;

constexpr int kSamplesPerUi = 32;

// The model's console lines go to standard error under --json; here they
// would drown the table.
class quiet_standard_error {
 public:
  quiet_standard_error() : saved_(dup(STDERR_FILENO)) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDERR_FILENO);
    close(null);
  }
  ~quiet_standard_error() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

run_options link_options(const char* channel, std::int64_t bits, int threads) {
  run_options options;
  options.what = command::run;
  options.model_path = TAPLINE_MODEL;
  options.ami_path = TAPLINE_AMI;
  options.prbs_order = 31;
  options.bits = bits;
  options.threads = threads;
  options.json = true;
  if (channel != nullptr) {
    options.channel_path = channel;
    options.bit_time = 38.787878e-12;
  }
  return options;
}

void count_bits(benchmark::State& state, std::int64_t bits) {
  state.SetItemsProcessed(state.iterations() * bits * kSamplesPerUi);
  state.counters["bits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bits), benchmark::Counter::kIsRate);
}

void link_run_builtin(benchmark::State& state) {
  const std::int64_t bits = state.range(0);
  quiet_standard_error quiet;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_link(link_options(nullptr, bits, static_cast<int>(state.range(1)))));
  count_bits(state, bits);
}
BENCHMARK(link_run_builtin)
    ->ArgNames({"bits", "threads"})
    ->ArgsProduct({{1000000}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void link_run_touchstone(benchmark::State& state) {
  const std::int64_t bits = state.range(0);
  quiet_standard_error quiet;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_link(link_options(TAPLINE_CHANNEL, bits, static_cast<int>(state.range(1)))));
  count_bits(state, bits);
}
BENCHMARK(link_run_touchstone)
    ->ArgNames({"bits", "threads"})
    ->ArgsProduct({{1000000}, {1, 2, 4, 8, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One thread rendering the received waveform of 100,000 bits through a
// hand-made impulse of the given length, by the given method.
void channel_render(benchmark::State& state) {
  auto length = static_cast<std::size_t>(state.range(0));
  auto method = static_cast<convolution_method>(state.range(1));
  std::vector<double> impulse(length);
  for (std::size_t k = 0; k < length; ++k) impulse[k] = 1e9 / (1.0 + static_cast<double>(k));
  constexpr std::int64_t kBits = 100000;
  for (auto _ : state) {
    auto signal = pattern_through_channel(31, kBits, {impulse, 1e-12, kSamplesPerUi, method});
    signal_chunk chunk;
    while (signal->prepare(chunk, 1 << 16)) {
      signal->render(chunk);
      benchmark::DoNotOptimize(chunk.received.data());
    }
  }
  state.SetLabel(convolution_name(method));
  count_bits(state, kBits);
}
BENCHMARK(channel_render)
    ->ArgNames({"taps", "method"})
    ->ArgsProduct({{256, 2048, 8192, 32768},
                   {static_cast<int>(convolution_method::superposition),
                    static_cast<int>(convolution_method::fft)}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
