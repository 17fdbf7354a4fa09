// The link's streaming pieces against plain whole-waveform arithmetic: the
// channel by every convolution method, and the eye measured block by block.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/host/analysis/eye_measure.h"
#include "tools/host/analysis/eye_passes.h"
#include "tools/host/base/worker_threads.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/fft_filter.h"
#include "tools/host/signals/pulse_superposition.h"
#include "tools/host/signals/received_signal.h"
#include "tools/host/signals/stimulus.h"
#include "tools/tests/plain_convolution.h"

namespace tapline::host {
namespace {

double largest_magnitude(const std::vector<double>& values) {
  double largest = 0.0;
  for (double value : values) largest = std::max(largest, std::abs(value));
  return largest;
}

struct convolution_case {
  std::size_t impulse_samples;
  int samples_per_ui;
  convolution_method method;
  std::size_t chunk_samples;
};

TEST(link_channel, every_method_equals_the_direct_convolution) {
  constexpr double kDt = 1e-12;
  constexpr std::int64_t kBits = 1500;
  const std::vector<convolution_case> cases{
      {40, 8, convolution_method::superposition, 1 << 16},
      {40, 8, convolution_method::superposition, 24},  // chunks of three UIs
      {1100, 32, convolution_method::superposition, 5000},
      {1100, 32, convolution_method::fft, 5000},
      {3000, 7, convolution_method::fft, 1 << 16},
      {3000, 7, convolution_method::direct, 777},
  };
  for (const convolution_case& c : cases) {
    std::vector<double> impulse = hand_made_impulse(c.impulse_samples, c.samples_per_ui);
    std::vector<double> expected =
        convolved_directly(nrz_waveform(prbs_bits(15, kBits), c.samples_per_ui), impulse, kDt);
    auto signal = pattern_through_channel(15, kBits, {impulse, kDt, c.samples_per_ui, c.method});
    std::vector<double> got = rendered(*signal, c.chunk_samples);
    ASSERT_EQ(got.size(), expected.size());
    double main_cursor = largest_magnitude(pulse_from_impulse(impulse, kDt, c.samples_per_ui).samples);
    double worst = 0.0;
    for (std::size_t n = 0; n < got.size(); ++n) worst = std::max(worst, std::abs(got[n] - expected[n]));
    EXPECT_LT(worst, 1e-9 * main_cursor)
        << convolution_name(c.method) << ", " << c.impulse_samples << " taps";
  }
}

struct superposition_case {
  std::size_t pulse_samples;
  int samples_per_ui;
  std::vector<double> levels;
  std::int64_t first_ui, count;
};

// Every kernel this CPU runs against the plainest one, bit for bit: phases
// that fill the widest blocks, narrower ones and single leftovers, NRZ and
// PAM4, renders that start in the stream's first UIs and past them.
TEST(link_channel, every_superposition_kernel_gives_the_plain_sums_bit_for_bit) {
  const std::vector<double> nrz{-0.5, 0.5}, pam4{-0.5, -0.5 / 3, 0.5 / 3, 0.5};
  const std::vector<superposition_case> cases{
      {4000, 32, nrz, 0, 300},  {4000, 32, pam4, 500, 300}, {900, 7, nrz, 3, 400},
      {2100, 64, pam4, 0, 200}, {700, 45, nrz, 90, 100},    {50, 1, pam4, 0, 1000},
  };
  for (const superposition_case& c : cases) {
    std::vector<double> pulse = hand_made_impulse(c.pulse_samples, c.samples_per_ui);
    pulse_superposition table(pulse, c.samples_per_ui, c.levels);
    std::int64_t history = table.history_symbols();
    std::vector<std::uint8_t> symbols(static_cast<std::size_t>(history + c.count));
    std::mt19937 random(11);
    for (std::uint8_t& symbol : symbols) symbol = static_cast<std::uint8_t>(random() % c.levels.size());
    const std::uint8_t* start = symbols.data();  // UI first_ui - history; those before UI 0 are never read
    auto samples = static_cast<std::size_t>(c.count * c.samples_per_ui);
    std::vector<double> plain(samples), got(samples);
    table.render(start, c.first_ui, c.count, plain.data(), superposition_kernels().front());
    for (const superposition_kernel& kernel : superposition_kernels()) {
      if (!kernel.runs_on_this_cpu()) continue;
      table.render(start, c.first_ui, c.count, got.data(), kernel);
      EXPECT_EQ(std::memcmp(got.data(), plain.data(), samples * sizeof(double)), 0)
          << kernel.name << ", a = " << c.samples_per_ui << ", " << c.levels.size() << " levels";
    }
  }
}

TEST(link_channel, a_waveform_file_through_the_channel_equals_the_direct_convolution) {
  constexpr double kDt = 1e-12;
  std::vector<double> sent(20000);
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> level(-0.5, 0.5);
  for (double& sample : sent) sample = level(random);
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tapline_sent_" + std::to_string(getpid()) + ".f64");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(sent.data()),
             static_cast<std::streamsize>(sent.size() * sizeof(double)));
  std::vector<double> impulse = hand_made_impulse(2500, 16);
  std::vector<double> expected = convolved_directly(sent, impulse, kDt);
  for (convolution_method method : {convolution_method::fft, convolution_method::direct}) {
    auto signal = waveform_through_channel(path.string(), sample_format::float64, {impulse, kDt, 16, method});
    std::vector<double> got = rendered(*signal, 4096);
    ASSERT_EQ(got.size(), expected.size());
    double scale = largest_magnitude(expected);
    for (std::size_t n = 0; n < got.size(); ++n) ASSERT_NEAR(got[n], expected[n], 1e-9 * scale) << n;
  }
  std::filesystem::remove(path);
}

TEST(link_channel, cost_picks_superposition_for_short_pulses_and_fft_for_long_tails) {
  EXPECT_EQ(cheapest_convolution(300, 32, true), convolution_method::superposition);
  EXPECT_EQ(cheapest_convolution(80000, 32, true), convolution_method::fft);
  EXPECT_EQ(cheapest_convolution(5, 32, false), convolution_method::direct);
  EXPECT_EQ(cheapest_convolution(3000, 32, false), convolution_method::fft);
}

// NRZ at +-0.5 V through two cursors, 0.8 and 0.2, held flat over each UI:
// the inner edges are 0.5 * (0.8 - 0.2) = 0.3 on either side. Every phase is
// as wide, so the centre is the first phase of the UI: the width runs half
// a UI after it and stops before it, where the previous bit begins.
TEST(link_eye, flat_two_cursor_waveform_has_the_known_eye) {
  constexpr int kSamplesPerUi = 8;
  std::vector<std::uint8_t> bits = prbs_bits(7, 1000);
  std::vector<double> wave;
  for (std::size_t i = 1; i < bits.size(); ++i) {
    double level = 0.5 * (0.8 * (bits[i] ? 1 : -1) + 0.2 * (bits[i - 1] ? 1 : -1));
    wave.insert(wave.end(), kSamplesPerUi, level);
  }
  eye_measurement eye = measure_eye(wave, kSamplesPerUi, 0);
  EXPECT_NEAR(eye.eye_height, 0.6, 1e-15);
  EXPECT_NEAR(eye.lowest_one, 0.3, 1e-15);
  EXPECT_NEAR(eye.highest_zero, -0.3, 1e-15);
  EXPECT_EQ(eye.centre_phase, 0);
  EXPECT_EQ(eye.open_before, 0);
  EXPECT_EQ(eye.open_after, kSamplesPerUi / 2);
}

// The streaming passes see the waveform in any blocks, empty ones among
// them, and give exactly the figures and the eye diagram of one block
// holding all of it.
TEST(link_eye, any_split_into_blocks_gives_the_same_figures) {
  constexpr int kSamplesPerUi = 16;
  std::vector<double> sent = nrz_waveform(prbs_bits(15, 3000), kSamplesPerUi);
  std::vector<double> wave = convolved_directly(sent, hand_made_impulse(200, kSamplesPerUi), 1e-12);
  const std::int64_t first = 50 * kSamplesPerUi;
  eye_measurement whole = measure_eye(wave, kSamplesPerUi, first);
  const double* measured = wave.data() + first;
  auto total = static_cast<std::size_t>(static_cast<std::int64_t>(wave.size()) - first);
  // Every pass fed the blocks between the sorted cuts.
  auto diagram_in_blocks = [&](const std::vector<std::size_t>& cuts) {
    eye_passes passes(kSamplesPerUi, modulation::nrz, true);
    for (int pass = 0; pass < eye_passes::count(); ++pass) {
      for (std::size_t i = 0; i + 1 < cuts.size(); ++i) passes.add(measured + cuts[i], cuts[i + 1] - cuts[i]);
      passes.end_pass();
    }
    return passes.panel();
  };
  eye_panel one_block = diagram_in_blocks({0, total});
  EXPECT_GT(*std::max_element(one_block.density.begin(), one_block.density.end()), 0);
  std::mt19937_64 random(3);
  for (int trial = 0; trial < 5; ++trial) {
    std::vector<std::size_t> cuts{0, total};
    for (int i = 0; i < 20; ++i) cuts.push_back(std::uniform_int_distribution<std::size_t>(0, total)(random));
    std::sort(cuts.begin(), cuts.end());
    eye_panel split = diagram_in_blocks(cuts);
    ASSERT_EQ(split.eyes.size(), 1u);
    EXPECT_EQ(split.eyes[0].eye_height, whole.eye_height);
    EXPECT_EQ(split.eyes[0].threshold, whole.threshold);
    EXPECT_EQ(split.eyes[0].centre_phase, whole.centre_phase);
    EXPECT_EQ(split.eyes[0].open_before, whole.open_before);
    EXPECT_EQ(split.eyes[0].open_after, whole.open_after);
    EXPECT_EQ(split.density, one_block.density);
    EXPECT_EQ(split.lowest_v, one_block.lowest_v);
    EXPECT_EQ(split.highest_v, one_block.highest_v);
  }
}

// The first pass's early centre is the centre pass's widest phase, or none
// when its bounds cannot tell: every phase equally wide, or a first block
// too short to place the band round the mean.
TEST(link_eye, early_centre_is_the_centre_pass_s_phase_or_none) {
  constexpr int kA = 16;
  std::vector<double> channel =
      convolved_directly(nrz_waveform(prbs_bits(15, 3000), kA), hand_made_impulse(40, kA), 1e-12);
  std::vector<double> flat;
  std::vector<std::uint8_t> bits = prbs_bits(7, 1000);
  for (std::size_t i = 1; i < bits.size(); ++i)
    flat.insert(flat.end(), kA, 0.5 * (0.8 * (bits[i] ? 1 : -1) + 0.2 * (bits[i - 1] ? 1 : -1)));
  struct early_case {
    const char* name;
    const std::vector<double>& wave;
    std::size_t first_block;
    bool placed;
  };
  for (const early_case& c : {early_case{"through a channel", channel, 16384, true},
                              early_case{"in one block", channel, channel.size(), true},
                              early_case{"every phase as wide", flat, 4096, false},
                              early_case{"a first block of three samples", channel, 3, false}}) {
    SCOPED_TRACE(c.name);
    const std::size_t skipped = 50 * kA + 5;  // the measured part starts mid-UI of the wave
    const double* measured = c.wave.data() + skipped;
    std::size_t total = c.wave.size() - skipped;
    waveform_statistics statistics;
    early_centre early(kA);
    for (std::size_t at = 0; at < total;) {
      std::size_t count = std::min(at == 0 ? c.first_block : std::size_t{1000}, total - at);
      statistics.add(measured + at, count);
      early.add(measured + at, count);
      at += count;
    }
    centre_search search(kA, statistics, modulation::nrz);
    search.add(measured, total);
    std::optional<int> centre = early.widest_phase(statistics);
    ASSERT_EQ(centre.has_value(), c.placed);
    if (centre) {
      EXPECT_EQ(*centre, search.widest_phase());
    }
  }
}

// What the eye's lane kernels make of a wave: waveform_statistics' mean
// and range over blocks of odd sizes, then early_centre's sums and counts
// per phase over the wave's whole UIs, and eye_edges' lowest and highest
// samples per phase over them.
struct lane_figures {
  std::vector<double> sums;
  std::vector<std::int64_t> counts;
};
lane_figures lane_figures_of(const std::vector<double>& wave, std::size_t phases, double guess,
                             const eye_lane_kernel& kernel) {
  waveform_statistics statistics(kernel);
  for (std::size_t at = 0, block = 3; at < wave.size(); at += block, block = block * 7 % 1013 + 1)
    statistics.add(wave.data() + at, std::min(block, wave.size() - at));
  const double distances[early_centre::kDistances] = {0.3, 0.1, 0.02, 0.005};
  std::vector<double> above(phases, 0.0), below(phases, 0.0);
  std::vector<std::int64_t> counts(phases * (1 + early_centre::kDistances), 0);
  kernel.add_centre({wave.data(), wave.size() / phases, phases, guess, distances, above.data(), below.data(),
                     counts.data(), counts.data() + phases});
  lane_figures figures{{statistics.mean(), statistics.lowest(), statistics.highest()}, counts};
  figures.sums.insert(figures.sums.end(), above.begin(), above.end());
  figures.sums.insert(figures.sums.end(), below.begin(), below.end());
  std::vector<double> lowest(phases, INFINITY), highest(phases, -INFINITY);
  for (std::size_t at = 0; at + phases <= wave.size(); at += phases) {
    kernel.lowest_into(lowest.data(), wave.data() + at, phases);
    kernel.highest_into(highest.data(), wave.data() + at, phases);
  }
  figures.sums.insert(figures.sums.end(), lowest.begin(), lowest.end());
  figures.sums.insert(figures.sums.end(), highest.begin(), highest.end());
  return figures;
}

// Every eye lane kernel this CPU runs against the plainest one, bit for
// bit: phases that fill the widest vectors, narrower ones and single
// leftovers; ties of +0 and -0 at the range's ends and in the sums (which
// zero std::min and std::max keep, and the sign of a sum of zeros), and
// NaN samples (never an end of the range, nor does one hide a lone extreme
// before it).
TEST(link_eye, every_eye_lane_kernel_gives_the_plain_figures_bit_for_bit) {
  struct lane_case {
    const char* name;
    std::vector<double> values;  // the wave's samples are drawn from these
    std::size_t phases;
    double guess;
    bool lone_extremes = false;  // a lowest and a highest sample, once each
  };
  const double nan = std::nan("");
  const std::vector<lane_case> cases{
      {"levels", {-0.5, -0.31, -0.1, 0.04, 0.2, 0.43, 0.5}, 32, 0.01},
      {"levels, 7 phases", {-0.5, -0.31, -0.1, 0.04, 0.2, 0.43, 0.5}, 7, 0.01},
      {"zeros of both signs lowest", {0.0, -0.0, 0.25}, 13, 0.0},
      {"zeros of both signs highest", {-0.25, 0.0, -0.0}, 45, -0.1},
      {"NaN samples", {-0.4, nan, 0.3, 0.1, nan, -0.05}, 16, 0.0, true},
      {"one phase", {-0.4, 0.0, -0.0, 0.3, nan}, 1, 0.0, true},
  };
  for (const lane_case& c : cases) {
    std::mt19937 random(5);
    std::vector<double> wave(4005);
    for (double& sample : wave) sample = c.values[random() % c.values.size()];
    if (c.lone_extremes) {
      wave[1234] = -0.9;
      wave[2345] = 0.9;
    }
    lane_figures plain = lane_figures_of(wave, c.phases, c.guess, eye_lane_kernels().front());
    for (const eye_lane_kernel& kernel : eye_lane_kernels()) {
      if (!kernel.runs_on_this_cpu()) continue;
      lane_figures got = lane_figures_of(wave, c.phases, c.guess, kernel);
      ASSERT_EQ(got.sums.size(), plain.sums.size());
      EXPECT_EQ(std::memcmp(got.sums.data(), plain.sums.data(), plain.sums.size() * sizeof(double)), 0)
          << kernel.name << ", " << c.name;
      EXPECT_EQ(got.counts, plain.counts) << kernel.name << ", " << c.name;
    }
  }
}

// Every task of a batch runs, on any number of threads; the failure that
// reaches the waiting thread is the earliest task's, whichever thread
// failed first; the pool then takes the next batch.
TEST(worker_pool, runs_every_task_and_reports_the_earliest_failure) {
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    worker_pool pool(threads);
    std::vector<int> squares(100, -1);
    {
      task_batch batch(pool);
      for (int i = 0; i < 100; ++i)
        batch.run([&squares, i] {
          if (i == 70 || i == 30) throw std::runtime_error("task " + std::to_string(i));
          squares[static_cast<std::size_t>(i)] = i * i;
        });
      try {
        batch.wait();
        ADD_FAILURE() << "no failure reached the wait";
      } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "task 30");
      }
    }
    for (int i = 0; i < 100; ++i)
      if (i != 30 && i != 70) {
        EXPECT_EQ(squares[static_cast<std::size_t>(i)], i * i);
      }
    task_batch next(pool);
    int ran = 0;
    next.run([&ran] { ran = 1; });
    next.wait();
    EXPECT_EQ(ran, 1);
  }
}

// With no helper to take them, a batch's tasks run only in its own wait:
// waiting for one batch leaves another's queued tasks alone.
TEST(worker_pool, a_wait_runs_only_its_own_batch_s_tasks) {
  worker_pool pool(1);
  bool first_ran = false, second_ran = false;
  task_batch first(pool), second(pool);
  first.run([&first_ran] { first_ran = true; });
  second.run([&second_ran] { second_ran = true; });
  second.wait();
  EXPECT_TRUE(second_ran);
  EXPECT_FALSE(first_ran);
  first.wait();
  EXPECT_TRUE(first_ran);
}

// "Every core" is the cores this thread may run on: bound to one, it is one;
// a number asked for is taken as it is.
TEST(worker_pool, every_core_means_the_cores_of_the_cpu_affinity) {
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  int first = 0;
  while (!CPU_ISSET(first, &was)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  int bound = threads_to_use(0), asked = threads_to_use(3);
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(threads_to_use(0), CPU_COUNT(&was));
}

// Every sink, however many of each kind, takes the whole stream once, in
// order, on any number of threads and with model blocks that do or do not
// divide the chunks: the received sinks the render, the equalised ones the
// model's output (the stub doubles the wave when given one aggressor).
TEST(link_pipeline, every_sink_takes_the_whole_stream_in_order) {
  constexpr double kDt = 1e-12;
  constexpr int kSamplesPerUi = 8;
  constexpr std::int64_t kBits = 300000;  // several rounds of the pipeline at 8 threads
  channel_setup channel{hand_made_impulse(40, kSamplesPerUi), kDt, kSamplesPerUi,
                        convolution_method::superposition};
  std::vector<double> received = rendered(*pattern_through_channel(15, kBits, channel), 1 << 16);
  std::vector<double> doubled(received);
  for (double& sample : doubled) sample *= 2.0;
  ami_library model(STUB_REPORTING_MATRIX);
  simulation_setup setup;
  setup.impulse = {1.0};
  setup.aggressor_impulses = {{1.0}};
  setup.sample_interval = kDt;
  setup.bit_time = kSamplesPerUi * kDt;
  struct collected {
    std::vector<double> samples;
    bool in_order = true;
  };
  auto collecting = [](collected& into) {
    return [&into](std::int64_t first_sample, const double* samples, std::size_t count) {
      into.in_order = into.in_order && first_sample == static_cast<std::int64_t>(into.samples.size());
      into.samples.insert(into.samples.end(), samples, samples + count);
    };
  };
  for (int threads : {1, 3, 8})
    for (long block_size : {1024L, 1000L}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, blocks of " + std::to_string(block_size));
      setup.block_size = block_size;
      ami_session session(model, setup);
      std::vector<collected> seen(5);
      link_sinks sinks;
      for (std::size_t i = 0; i < 2; ++i) sinks.received.push_back(collecting(seen[i]));
      for (std::size_t i = 2; i < 5; ++i) sinks.equalized.push_back(collecting(seen[i]));
      auto signal = pattern_through_channel(15, kBits, channel);
      run_link_pass(*signal, session, block_size, threads, sinks, {});
      for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i].in_order) << "sink " << i;
        EXPECT_EQ(seen[i].samples, i < 2 ? received : doubled) << "sink " << i;
      }
    }
}

// The backplane's NRZ run leaves out the centre's pass: the bar still rises
// steadily to the whole, the last pass taking what the left-out one would
// have had, rather than jumping from a third to a half.
TEST(link_run, progress_rises_steadily_to_the_whole_when_a_pass_is_left_out) {
  run_settings options;
  options.link.channel_path = TAPLINE_CHANNEL;
  options.link.bit_time = 38.787878e-12;
  options.stimulus.prbs_order = 31;
  options.stimulus.bits = 200000;
  options.link.threads = 1;     // rounds of a quarter of a million samples
  options.outputs.json = true;  // the model's lines to standard error
  std::vector<std::int64_t> done;
  std::int64_t whole = 0;
  run_link(options, [&](std::int64_t so_far, std::int64_t total) {
    done.push_back(so_far);
    whole = total;
  });
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back(), whole);
  std::int64_t largest_step = done.front();
  for (std::size_t i = 1; i < done.size(); ++i) {
    EXPECT_GE(done[i], done[i - 1]);
    largest_step = std::max(largest_step, done[i] - done[i - 1]);
  }
  EXPECT_LT(largest_step, whole / 20);
}

}  // namespace
}  // namespace tapline::host
