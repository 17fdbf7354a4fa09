// The whole link of `tapline run`, end to end: PRBS-31 through a channel
// into the model loaded with dlopen, both eyes measured in their three
// passes. Items are samples (32 per UI); the bits/s counter is the rate a
// user sees. Also the channel alone, by each convolution method, to set the
// costs that choose between them; and NRZ, PAM4 and PAM4 with crosstalk
// rendered through a pulse of about 50 UI; and the statistical side of a
// PAM4 run with jitter and crosstalk on a real channel.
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

run_settings link_options(const char* channel, std::int64_t bits, int threads) {
  run_settings options;
  options.link.model_path = TAPLINE_MODEL;
  options.link.ami_path = TAPLINE_AMI;
  options.stimulus.prbs_order = 31;
  options.stimulus.bits = bits;
  options.link.threads = threads;
  options.outputs.json = true;
  if (channel != nullptr) {
    options.link.channel_path = channel;
    options.link.bit_time = 38.787878e-12;
  }
  return options;
}

// The benchmarks draw no progress bar.
void unseen(std::int64_t, std::int64_t) {}

void count_bits(benchmark::State& state, std::int64_t bits) {
  state.SetItemsProcessed(state.iterations() * bits * kSamplesPerUi);
  state.counters["bits/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * bits), benchmark::Counter::kIsRate);
}

// The whole statistical side of a sign-off run on the shipped cable (its
// pulse spans about 4000 UI) with its FEXT and NEXT files: three Touchstone
// files to impulses, the pulses through the model, each aggressor's worst
// phase (found, or given: then the sweep is left out), and the PAM4
// statistical eyes with 0.01 UI rms of random jitter, before and after the
// model, with and without the crosstalk, at 32 samples per UI.
void pam4_crosstalk_jitter_statistical_run(benchmark::State& state) {
  run_settings options =
      link_options(TAPLINE_CHANNELS_DIR "/CA_19p75dB_thru.s4p", 0, static_cast<int>(state.range(1)));
  if (state.range(0) == 0) options.link.aggressor_phases = {0.375, 0.875};
  options.link.bit_time = 18.823529e-12;
  options.eye.symbols = modulation::pam4;
  options.eye.rj = 0.01 * options.link.bit_time;
  options.eye.ber = 1e-6;
  options.eye.noise_rms = 0.002;
  options.stimulus.time_domain = false;
  options.link.aggressors = {TAPLINE_CHANNELS_DIR "/CA_19p75dB_fext1.s4p",
                             TAPLINE_CHANNELS_DIR "/CA_19p75dB_next1.s4p"};
  quiet_standard_error quiet;
  for (auto _ : state) benchmark::DoNotOptimize(run_link(options, unseen));
}
BENCHMARK(pam4_crosstalk_jitter_statistical_run)
    ->ArgNames({"phases_found", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 15}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void link_run_builtin(benchmark::State& state) {
  const std::int64_t bits = state.range(0);
  quiet_standard_error quiet;
  for (auto _ : state)
    benchmark::DoNotOptimize(run_link(link_options(nullptr, bits, static_cast<int>(state.range(1))), unseen));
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
    benchmark::DoNotOptimize(
        run_link(link_options(TAPLINE_CHANNEL, bits, static_cast<int>(state.range(1))), unseen));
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

// One thread rendering 1,000,000 UI through a pulse of about 50 UI, each
// lane by its cheapest method: NRZ, PAM4, and PAM4 with two aggressors of
// their own phases. Items are samples; the UI/s counter is symbols.
void crosstalk_render(benchmark::State& state) {
  constexpr std::size_t kTaps = 50 * kSamplesPerUi;
  constexpr std::int64_t kSymbols = 1000000;
  auto shaped = [](double scale) {
    std::vector<double> impulse(kTaps);
    for (std::size_t k = 0; k < kTaps; ++k) impulse[k] = scale / (1.0 + static_cast<double>(k));
    return impulse;
  };
  auto symbols_as = static_cast<modulation>(state.range(0));
  convolution_method method = cheapest_convolution(kTaps, kSamplesPerUi, true, symbols_as);
  pattern_setup pattern{31, kSymbols, symbols_as, {}};
  for (int k = 1; k <= state.range(1); ++k) pattern.aggressors.push_back({shaped(1e8 * k), 11 * k, method});
  channel_setup channel{shaped(1e9), 1e-12, kSamplesPerUi, method};
  for (auto _ : state) {
    auto signal = pattern_through_channel(pattern, channel);
    signal_chunk chunk;
    while (signal->prepare(chunk, 1 << 16)) {
      signal->render(chunk);
      benchmark::DoNotOptimize(chunk.received.data());
    }
  }
  state.SetLabel(std::string(modulation_name(symbols_as)) + " + " +
                 std::to_string(pattern.aggressors.size()) + " aggressors, " + convolution_name(method));
  state.SetItemsProcessed(state.iterations() * kSymbols * kSamplesPerUi);
  state.counters["UI/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSymbols), benchmark::Counter::kIsRate);
}
BENCHMARK(crosstalk_render)
    ->ArgNames({"pam4", "aggressors"})
    ->Args({static_cast<int>(modulation::nrz), 0})
    ->Args({static_cast<int>(modulation::pam4), 0})
    ->Args({static_cast<int>(modulation::pam4), 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace
