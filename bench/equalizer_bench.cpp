// Throughput of the equaliser through AMI_GetWave on a live instance, with
// the baselines that place it: the literal path on the same blocks, a copy
// of the block and an in-place scale pass, the memory-bound floor of any
// in-place filter. Items are samples.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "equalizer/block_kernel.h"
#include "interface/model_state.h"
#include "interface/tapline_ami.h"

namespace {

struct tap_set {
  const char* name;
  const char* parameters;
};

// Indexed by the benchmarks' tap-set argument.
constexpr tap_set kTapSets[] = {
    {"3+5", "(tapline_rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29 -0.07 -0.07 -0.05))"},
    {"1+0", "(tapline_rx (fwd 1))"},
    {"8+12",
     "(tapline_rx (fwd 0.01 -0.03 -0.17 1.4 0.33 -0.05 0.02 -0.01)"
     " (bwd -0.73 -0.29 -0.07 -0.07 -0.05 0.04 0.03 -0.02 0.02 -0.01 0.01 -0.01))"},
};

// A receiver instance for the benchmark's lifetime; AMI_Init's console lines
// would drown the table, so they go to /dev/null, one thread at a time.
class instance {
 public:
  instance(std::int32_t samples_per_bit, const tap_set& taps) {
    static std::mutex console;
    std::lock_guard<std::mutex> only_one(console);
    std::string parameters = taps.parameters;
    double impulse = 0.0;
    char* message = nullptr;
    // Powers of two keep bit_time / sample_interval exact.
    const double sample_interval = 0x1p-40;
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    std::FILE* sink = std::freopen("/dev/null", "w", stdout);
    ok_ = AMI_Init(&impulse, 1, 0, sample_interval, sample_interval * samples_per_bit, parameters.data(),
                   nullptr, &handle_, &message) == 1;
    std::fflush(stdout);
    if (sink != nullptr) dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  ~instance() { AMI_Close(handle_); }
  instance(const instance&) = delete;
  instance& operator=(const instance&) = delete;

  bool ok() const { return ok_; }
  void* handle() const { return handle_; }
  void use_kernel(tapline::block_kernel_fn kernel) {
    static_cast<tapline::model_state*>(handle_)->block_kernel = kernel;
  }

 private:
  void* handle_ = nullptr;
  bool ok_ = false;
};

std::vector<double> received_wave(std::int64_t samples) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> level(-1.0, 1.0);
  std::vector<double> wave(static_cast<std::size_t>(samples));
  for (double& v : wave) v = level(rng);
  return wave;
}

void run_get_wave(benchmark::State& state, instance& receiver, std::int64_t block) {
  std::vector<double> wave = received_wave(block);
  for (auto _ : state) {
    AMI_GetWave(wave.data(), static_cast<long>(block), nullptr, nullptr, receiver.handle());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * block);
}

// Args: block size, samples_per_bit, tap set; the instance's own kernel.
void get_wave(benchmark::State& state) {
  instance receiver(static_cast<std::int32_t>(state.range(1)), kTapSets[state.range(2)]);
  if (!receiver.ok()) return state.SkipWithError("AMI_Init failed");
  state.SetLabel(kTapSets[state.range(2)].name);
  run_get_wave(state, receiver, state.range(0));
}

// Args: block size, kernel index; default taps, a = 32. Kernel 0 is the
// literal reference path.
void get_wave_with_kernel(benchmark::State& state) {
  const tapline::block_kernel& kernel = tapline::block_kernels()[static_cast<std::size_t>(state.range(1))];
  if (!kernel.runs_on_this_cpu()) return state.SkipWithError("this CPU lacks the kernel's instruction set");
  instance receiver(32, kTapSets[0]);
  if (!receiver.ok()) return state.SkipWithError("AMI_Init failed");
  receiver.use_kernel(kernel.run);
  state.SetLabel(kernel.name);
  run_get_wave(state, receiver, state.range(0));
}

void copy_block(benchmark::State& state) {
  std::vector<double> wave = received_wave(state.range(0));
  std::vector<double> copy(wave.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), wave.data(), wave.size() * sizeof(double));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The widest vectors the CPU has, so the floor is as low as it gets.
__attribute__((target_clones("avx2", "default"))) void scale(double* wave, std::int64_t size, double c) {
  for (std::int64_t i = 0; i < size; ++i) wave[i] *= c;
}

void scale_in_place(benchmark::State& state) {
  std::vector<double> wave = received_wave(state.range(0));
  for (auto _ : state) {
    scale(wave.data(), state.range(0), -1.0);  // -1 keeps the samples as they are in size
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Args: block size. One instance and one wave per thread, default taps, a = 32.
void get_wave_threads(benchmark::State& state) {
  instance receiver(32, kTapSets[0]);
  if (!receiver.ok()) return state.SkipWithError("AMI_Init failed");
  run_get_wave(state, receiver, state.range(0));
}

constexpr std::int64_t kSmallest = 64;
constexpr std::int64_t kLargest = 16 << 20;

BENCHMARK(get_wave)
    ->ArgNames({"block", "a", "taps"})
    ->ArgsProduct({benchmark::CreateRange(kSmallest, kLargest, 4), {1, 8, 32, 64}, {0, 1, 2}});
BENCHMARK(get_wave_with_kernel)
    ->ArgNames({"block", "kernel"})
    ->ArgsProduct({benchmark::CreateRange(kSmallest, kLargest, 4),
                   benchmark::CreateDenseRange(0, static_cast<int>(tapline::block_kernels().size()) - 1, 1)});
BENCHMARK(copy_block)->ArgName("block")->RangeMultiplier(4)->Range(kSmallest, kLargest);
BENCHMARK(scale_in_place)->ArgName("block")->RangeMultiplier(4)->Range(kSmallest, kLargest);
BENCHMARK(get_wave_threads)
    ->ArgName("block")
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->DenseThreadRange(1, 8)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
