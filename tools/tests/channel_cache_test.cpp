// The lanes a sweep shares between its cases: each case gets exactly what
// it would load alone, each distinct file is parsed once however many jobs
// ask at the same time, and a sweep's rows are those of its cases run alone.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/host/base/computed_once.h"
#include "tools/host/base/host_error.h"
#include "tools/host/cli/sweep_command.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {
namespace {

const std::string kBackplane = TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_THRU.s4p";
const std::string kCable = TAPLINE_CHANNELS_DIR "/CA_19p75dB_thru.s4p";
const std::string kCableFext = TAPLINE_CHANNELS_DIR "/CA_19p75dB_fext1.s4p";
const std::string kMissing = TAPLINE_CHANNELS_DIR "/missing.s4p";
constexpr std::array kBitTimes{38.787878e-12, 18.82353e-12};

struct lanes_case {
  std::optional<std::string> channel;
  std::vector<std::string> aggressors;
};

// Three distinct files, alone, cascaded, with crosstalk and missing, and the built-in channel.
const std::vector<lanes_case> kLanes{
    {kBackplane, {}},
    {kCable, {kCableFext}},
    {kCable + "+" + kBackplane, {}},
    {kBackplane + "+" + kBackplane, {}},
    {std::nullopt, {}},
    {kCable + "+" + kMissing, {}},
};

run_settings settings_of(const lanes_case& lanes, double bit_time) {
  run_settings options;
  options.link.channel_path = lanes.channel;
  options.link.aggressors = lanes.aggressors;
  options.link.bit_time = bit_time;
  return options;
}

// Every lanes case at every bit time, one index for each.
const std::size_t kSettings = kLanes.size() * kBitTimes.size();
run_settings settings_at(std::size_t at) {
  return settings_of(kLanes[at / kBitTimes.size()], kBitTimes[at % kBitTimes.size()]);
}

double interval_of(const run_settings& options) {
  return exact_sample_interval(options.link.bit_time, options.link.samples_per_ui);
}

// The lanes, or the error loading them gave.
struct loaded {
  std::optional<link_lanes> lanes;
  std::string error;
};

loaded load(const run_settings& options, channel_cache* cache) {
  try {
    return {load_lanes(options, interval_of(options), cache), ""};
  } catch (const host_error& error) {
    return {std::nullopt, error.what()};
  }
}

void expect_same_response(const std::optional<channel_response>& got,
                          const std::optional<channel_response>& alone) {
  ASSERT_EQ(got.has_value(), alone.has_value());
  if (!alone) return;
  EXPECT_EQ(got->impulse, alone->impulse);
  EXPECT_EQ(got->first_kept, alone->first_kept);
  EXPECT_EQ(got->delay_s, alone->delay_s);
  EXPECT_EQ(got->fft_size, alone->fft_size);
  EXPECT_EQ(got->transfer.hz, alone->transfer.hz);
  EXPECT_EQ(got->transfer.h, alone->transfer.h);
  EXPECT_EQ(got->transfer.description, alone->transfer.description);
}

// Every figure of the lanes, to the last bit, or the same error.
void expect_same(const loaded& got, const loaded& alone) {
  EXPECT_EQ(got.error, alone.error);
  ASSERT_EQ(got.lanes.has_value(), alone.lanes.has_value());
  if (!alone.lanes) return;
  const link_lanes& a = *alone.lanes;
  const link_lanes& g = *got.lanes;
  EXPECT_EQ(g.victim.name, a.victim.name);
  EXPECT_EQ(g.victim.impulse, a.victim.impulse);
  EXPECT_EQ(g.victim.notes, a.victim.notes);
  expect_same_response(g.victim.response, a.victim.response);
  ASSERT_EQ(g.aggressors.size(), a.aggressors.size());
  for (std::size_t i = 0; i < a.aggressors.size(); ++i) {
    EXPECT_EQ(g.aggressors[i].name, a.aggressors[i].name);
    EXPECT_EQ(g.aggressors[i].impulse, a.aggressors[i].impulse);
    EXPECT_EQ(g.aggressors[i].notes, a.aggressors[i].notes);
    expect_same_response(g.aggressors[i].response, a.aggressors[i].response);
  }
}

TEST(channel_cache, gives_each_case_the_lanes_it_would_load_alone) {
  channel_cache cache;
  for (std::size_t at = 0; at < kSettings; ++at) {
    run_settings options = settings_at(at);
    SCOPED_TRACE(options.link.channel_path.value_or("built-in") + " at " +
                 std::to_string(options.link.bit_time));
    loaded alone = load(options, nullptr);
    expect_same(load(options, &cache), alone);  // built
    expect_same(load(options, &cache), alone);  // from the cache
  }
  EXPECT_FALSE(load(settings_at(kSettings - 1), nullptr).error.empty());  // the missing file
}

TEST(channel_cache, parses_each_distinct_file_once_for_jobs_asking_at_once) {
  channel_cache cache;
  constexpr int kJobs = 8;
  std::vector<std::vector<loaded>> seen(kJobs);
  std::vector<std::thread> jobs;
  for (int job = 0; job < kJobs; ++job)
    jobs.emplace_back([&, job] {
      // Each job starts elsewhere in the list, so that first asks collide.
      for (std::size_t k = 0; k < kSettings; ++k)
        seen[job].push_back(load(settings_at((k + static_cast<std::size_t>(job)) % kSettings), &cache));
    });
  for (std::thread& job : jobs) job.join();
  EXPECT_EQ(cache.files_read(), 4u);  // backplane, cable, its FEXT, and the missing file
  EXPECT_EQ(cache.lanes_built(), kSettings);
  std::vector<loaded> alone;
  for (std::size_t at = 0; at < kSettings; ++at) alone.push_back(load(settings_at(at), nullptr));
  for (int job = 0; job < kJobs; ++job)
    for (std::size_t k = 0; k < kSettings; ++k)
      expect_same(seen[job][k], alone[(k + static_cast<std::size_t>(job)) % kSettings]);
}

TEST(computed_once, computes_each_key_once_and_gives_every_asker_its_value_or_its_error) {
  computed_once<int, int> values;
  std::array<std::atomic<int>, 3> computed{};
  std::atomic<int> errors{0};
  std::vector<std::thread> askers;
  for (int asker = 0; asker < 12; ++asker)
    askers.emplace_back([&, asker] {
      int key = asker % 3;
      try {
        int value = values.get(key, [&] {
          ++computed[key];
          if (key == 2) throw std::runtime_error("no value for 2");
          return key * 10;
        });
        EXPECT_EQ(value, key * 10);
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "no value for 2");
        ++errors;
      }
    });
  for (std::thread& asker : askers) asker.join();
  for (const std::atomic<int>& count : computed) EXPECT_EQ(count, 1);
  EXPECT_EQ(errors, 4);
  EXPECT_EQ(values.size(), 3u);
}

// A case run alone, as `tapline run` would: its own lanes, no cache.
sweep_row row_alone(const command_line& sweep, const sweep_case& what) {
  command_line one = case_command(sweep, what);
  one.run.link.threads = 1;
  try {
    return row_of_result(what, report_object(run_link(one.run, [](std::int64_t, std::int64_t) {})));
  } catch (const std::exception& error) {
    return failed_row(what, error.what());
  }
}

TEST(channel_cache, a_sweep_on_several_jobs_has_the_rows_of_its_cases_run_alone) {
  command_line sweep;
  sweep.what = command::sweep;
  sweep.run.link.model_path = TAPLINE_MODEL;
  sweep.sweep.ami_list = {TAPLINE_AMI_FILE};
  sweep.sweep.channel_list = {kBackplane, kBackplane + "+" + kCable, kMissing};
  sweep.sweep.bit_time_list = {kBitTimes.begin(), kBitTimes.end()};
  sweep.sweep.set_lists = {{"fwd.tap2", {"0.33", "0.2"}}};
  sweep.sweep.jobs = 4;
  sweep_result swept = run_sweep(sweep);
  std::vector<sweep_row> alone;
  for (const sweep_case& what : sweep_cases(sweep)) alone.push_back(row_alone(sweep, what));
  EXPECT_EQ(sweep_csv(swept.rows), sweep_csv(alone));
  EXPECT_EQ(swept.rows.size(), 12u);
  EXPECT_EQ(swept.failed, 4);  // the missing file's cases
}

}  // namespace
}  // namespace tapline::host
