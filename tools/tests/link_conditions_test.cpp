// PAM4, jitter and crosstalk as a user runs them: through the tapline
// program, on channels whose answers are known or on the shipped backplane
// with its crosstalk file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tests/program_folder.h"
#include "tools/tests/xml_check.h"

namespace tapline::host {
namespace {

using json = nlohmann::json;

const std::string kThru = TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_THRU.s4p";
const std::string kFext = TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_FENG89.s4p";

// A channel that passes the signal as it is: one impulse sample of 1/dt,
// so the pulse is exactly one UI at 1 V.
void write_ideal_channel(const std::filesystem::path& path, double bit_time, int samples_per_ui) {
  std::ofstream(path) << samples_per_ui / bit_time << "\n";
}

class link_conditions : public program_folder {
 protected:
  // The program's --json report of a run that must succeed.
  json run_json(std::vector<std::string> arguments) const {
    arguments.push_back("--json");
    program_result result = run(arguments);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.exit_code == 0 ? json::parse(result.out) : json::object();
  }
};

std::vector<double> field_of_each(const json& eyes, const char* field) {
  std::vector<double> values;
  for (const json& eye : eyes) values.push_back(eye.at(field).get<double>());
  return values;
}

// Without ISI the four levels stand 2A/3 apart: three equal eyes, each a
// third of the NRZ eye, in the waveform and in the statistics.
TEST_F(link_conditions, pam4_eyes_of_an_ideal_channel_are_a_third_of_nrz) {
  write_ideal_channel(file("ideal.txt"), 1e-10, 8);
  std::vector<std::string> common{"run",  "--channel",   "ideal.txt", "--samples-per-ui", "8", "--bits",
                                  "3000", "--noise-rms", "0"};  // the ideal eyes, no noise
  json nrz = run_json(common);
  common.insert(common.end(), {"--modulation", "pam4"});
  json pam4 = run_json(common);
  ASSERT_EQ(nrz.at("modulation"), "NRZ");
  ASSERT_EQ(pam4.at("modulation"), "PAM4");
  EXPECT_NEAR(nrz["before"]["eye_height"].get<double>(), 1.0, 1e-12);
  ASSERT_EQ(pam4["before"]["eyes"].size(), 3u);
  for (double height : field_of_each(pam4["before"]["eyes"], "eye_height"))
    EXPECT_NEAR(height, 1.0 / 3, 1e-12);
  std::vector<double> thresholds = field_of_each(pam4["before"]["eyes"], "threshold");
  // The blind thresholds are the levels' means, as a PRBS of 3000 symbols
  // holds them (not quite equally often).
  EXPECT_NEAR(thresholds[0], -1.0 / 3, 1e-2);
  EXPECT_NEAR(thresholds[1], 0.0, 1e-2);
  EXPECT_NEAR(thresholds[2], 1.0 / 3, 1e-2);
  const json& statistical = pam4["statistical"]["before"];
  ASSERT_EQ(statistical["eyes"].size(), 3u);
  for (double height : field_of_each(statistical["eyes"], "eye_height")) EXPECT_NEAR(height, 1.0 / 3, 1e-3);
  EXPECT_NEAR(statistical["eye_opening_ratio"].get<double>(), 1.0, 1e-3);
}

// The jitter's weight on whole-sample offsets of at least m: with the
// mixture's linear weights between neighbouring samples, E[clamp(tau - m + 1,
// 0, 1)] for Gaussian tau of rms sigma samples, in closed form.
double jitter_tail(int m, double sigma) {
  auto cdf = [&](double x) { return 0.5 * std::erfc(-x / (sigma * std::sqrt(2.0))); };
  auto density = [&](double x) { return std::exp(-0.5 * x * x / (sigma * sigma)) / std::sqrt(2.0 * M_PI); };
  double low = m - 1.0, high = m;
  return sigma * (density(low) - density(high)) - low * (cdf(high) - cdf(low)) + 1.0 - cdf(high);
}

// A flat one-UI pulse errs only where jitter carries the sampling instant
// into a neighbouring UI, half of whose bits differ: the eye at 1e-12 is the
// run of phases p whose BER, half the weight reaching past either end of
// the UI, stays below it.
TEST_F(link_conditions, random_jitter_narrows_the_eye_by_its_gaussian_tails) {
  constexpr int kSamplesPerUi = 32;
  write_ideal_channel(file("ideal.txt"), 1e-10, kSamplesPerUi);
  std::vector<std::string> common{"run", "--channel", "ideal.txt", "--statistical-only"};
  json still = run_json(common);
  common.insert(common.end(), {"--rj", "1e-12"});  // 0.01 UI rms
  json jittered = run_json(common);
  double sigma = 0.01 * kSamplesPerUi;
  int open = 0;
  for (int p = 0; p < kSamplesPerUi; ++p)
    open += 0.5 * (jitter_tail(kSamplesPerUi - p, sigma) + jitter_tail(p + 1, sigma)) < 1e-12;
  EXPECT_EQ(open, 26);  // near the continuous 1 - 2 * 6.93 sigma = 0.86 UI
  EXPECT_DOUBLE_EQ(still["statistical"]["before"]["eye_width_ui"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(jittered["statistical"]["before"]["eye_width_ui"].get<double>(),
                   static_cast<double>(open) / kSamplesPerUi);
  EXPECT_EQ(jittered["jitter"], json({{"rj", 1e-12}, {"dj", 0.0}}));
}

// The phase found for an aggressor is the one that shuts the eye the most:
// no phase given by hand shuts it further.
TEST_F(link_conditions, the_aggressor_sits_at_the_phase_that_closes_the_eye_most) {
  std::vector<std::string> common{"channel", kThru, "--bit-time", "38.787878e-12", "--aggressor", kFext};
  json worst = run_json(common);
  ASSERT_EQ(worst["aggressors"].size(), 1u);
  const json& aggressor = worst["aggressors"][0];
  EXPECT_TRUE(aggressor["worst_phase"].get<bool>());
  EXPECT_GT(aggressor["peak_crosstalk_v"].get<double>(), 0.0);
  double height = worst["statistical"]["eye_height"].get<double>();
  EXPECT_GT(height, 0.0);
  EXPECT_LT(height, worst["statistical"]["eye_height_without_crosstalk"].get<double>());
  for (const char* phase : {"0", "0.25", "0.5", "0.75"}) {
    std::vector<std::string> given = common;
    given.insert(given.end(), {"--aggressor-phase", phase});
    json placed = run_json(given);
    EXPECT_FALSE(placed["aggressors"][0]["worst_phase"].get<bool>());
    EXPECT_GE(placed["statistical"]["eye_height"].get<double>(), height) << phase;
  }
}

// A 53 GBd PAM4 link with its crosstalk and jitter: every figure there,
// the same for any thread count, and a page that draws.
TEST_F(link_conditions, pam4_link_with_crosstalk_and_jitter_reports_every_eye) {
  const std::vector<std::string> common{"run",           "--channel", kThru,  "--aggressor", kFext,
                                        "--modulation",  "pam4",      "--rj", "0.188e-12",   "--bit-time",
                                        "18.823529e-12", "--ber",     "1e-6", "--bits",      "3000"};
  std::vector<std::string> first = common;
  first.insert(first.end(), {"--threads", "1", "--report", "page.html"});
  json one = run_json(first);
  std::vector<std::string> second = common;
  second.insert(second.end(), {"--threads", "3"});
  json three = run_json(second);
  for (const char* part : {"before", "after", "statistical", "aggressors"})
    EXPECT_EQ(one[part], three[part]) << part;

  ASSERT_EQ(one["aggressors"].size(), 1u);
  EXPECT_GT(one["aggressors"][0]["peak_crosstalk_v"].get<double>(), 0.0);
  for (const char* side : {"before", "after"}) {
    const json& statistical = one["statistical"][side];
    ASSERT_EQ(statistical["eyes"].size(), 3u) << side;
    std::vector<double> heights = field_of_each(statistical["eyes"], "eye_height");
    EXPECT_EQ(statistical["eye_height"].get<double>(), *std::min_element(heights.begin(), heights.end()));
    std::vector<double> thresholds = field_of_each(statistical["eyes"], "threshold_v");
    EXPECT_TRUE(std::is_sorted(thresholds.begin(), thresholds.end())) << side;
    ASSERT_EQ(one[side]["eyes"].size(), 3u) << side;
  }
  EXPECT_GT(one["statistical"]["after"]["eye_height"].get<double>(), 0.0);
  std::string page = read_text(file("page.html"));
  EXPECT_EQ(xml_problem(page.substr(page.find('\n') + 1)), "");
  EXPECT_NE(page.find("PAM4"), std::string::npos);
  EXPECT_NE(page.find("crosstalk of 1 aggressor"), std::string::npos);
}

}  // namespace
}  // namespace tapline::host
