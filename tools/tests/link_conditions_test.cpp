// PAM4, jitter and crosstalk as a user runs them: through the tapline
// program, on channels whose answers are known or on the shipped backplane
// with its crosstalk file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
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

// A 2-port whose response is a short lossy path and, 320 ns (3200 UI at
// 100 ps) later, an echo of it at kEcho: a long kept impulse of little
// energy beyond its first few UIs, scaled to stay passive (a gain of 1 at
// DC). The file's step is the FFT grid's at
// 8 samples per UI (32768 points), so the echo comes through exactly.
constexpr double kEcho = 0.01;
constexpr int kEchoSamplesPerUi = 8;

void write_echo_channel(const std::filesystem::path& path) {
  constexpr double kStep = 1.0 / (32768 * 12.5e-12);
  std::ofstream file(path);
  file.precision(17);
  file << "# Hz S RI R 50\n";
  for (int k = 0; k <= 4000; ++k) {
    double hz = k * kStep;
    auto delayed = [&](double seconds) { return std::polar(1.0, -2.0 * M_PI * hz * seconds); };
    std::complex<double> s21 =
        std::exp(-hz / 5e9) * delayed(5e-9) * (1.0 + kEcho * delayed(320e-9)) / (1.0 + kEcho);
    file << hz << " 0 0 " << s21.real() << ' ' << s21.imag() << ' ' << s21.real() << ' ' << s21.imag()
         << " 0 0\n";
  }
}

class long_channel : public link_conditions {
 protected:
  void SetUp() override {
    link_conditions::SetUp();
    write_echo_channel(file("echo.s2p"));
  }
  // The run on the echo channel, with these options added.
  std::vector<std::string> echo_run(const std::vector<std::string>& more) const {
    std::vector<std::string> arguments{"run", "--channel", "echo.s2p", "--samples-per-ui",
                                       std::to_string(kEchoSamplesPerUi)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  // The UIs the echo channel's pulse spans, as the eyes leave them out.
  std::int64_t span() const {
    return run_json(echo_run({"--statistical-only"})).at("pulse_span_ui").get<std::int64_t>();
  }
};

bool holds_note(const json& report, const std::string& start) {
  return std::any_of(report["notes"].begin(), report["notes"].end(),
                     [&](const json& note) { return note.get<std::string>().rfind(start, 0) == 0; });
}

// A short channel keeps the default 4000 bits; a long one without --bits
// sends the bits its pulse spans plus 10,000, and says so.
TEST_F(long_channel, without_bits_a_long_pulse_sends_the_bits_left_out_and_ten_thousand) {
  write_ideal_channel(file("ideal.txt"), 1e-10, kEchoSamplesPerUi);
  json short_run = run_json({"run", "--channel", "ideal.txt", "--samples-per-ui", "8"});
  EXPECT_EQ(short_run["stimulus"], "PRBS-7, 4000 bits");
  EXPECT_FALSE(holds_note(short_run, "Sending"));

  json long_run = run_json(echo_run({}));
  std::int64_t pulse = long_run["pulse_span_ui"].get<std::int64_t>();
  EXPECT_GT(pulse, 3200);  // the echo, 3200 UI after the main path
  EXPECT_LT(pulse, 3300);
  std::string sent = std::to_string(pulse + 10000);
  EXPECT_EQ(long_run["ignore_bits"], pulse);
  EXPECT_EQ(long_run["stimulus"], "PRBS-7, " + sent + " bits");
  EXPECT_EQ(long_run["samples"], (pulse + 10000) * kEchoSamplesPerUi);
  EXPECT_TRUE(holds_note(long_run, "Sending " + sent +
                                       " bits, not the default 4000: the eyes leave out the first " +
                                       std::to_string(pulse)));
  EXPECT_EQ(long_run["warnings"], json::array());
  // tune's closing run takes the same rule (one leaf keeps the search short).
  std::vector<std::string> tune = echo_run({"--free", "fwd.tap1"});
  tune[0] = "tune";
  EXPECT_EQ(run_json(tune)["time_domain"]["stimulus"], "PRBS-7, " + sent + " bits");
}

// --bits that leave fewer than 1000 UI: one warning line naming the span
// and the --bits for 10,000 UI, the same text in the JSON.
TEST_F(long_channel, an_eye_under_a_thousand_ui_is_warned_of_with_the_bits_for_ten_thousand) {
  std::int64_t pulse = span();
  std::string expected = "the time-domain eye measures only " + std::to_string(4000 - pulse) +
                         " UI: the first " + std::to_string(pulse) +
                         " of --bits 4000 are left out (the channel's pulse spans " + std::to_string(pulse) +
                         " UI); --bits " + std::to_string(pulse + 10000) + " gives it 10000 UI";
  EXPECT_EQ(run_json(echo_run({"--bits", "4000"}))["warnings"], json::array({expected}));
  program_result table = run(echo_run({"--bits", "4000"}));
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.err.find("tapline: warning: " + expected + "\n"), std::string::npos) << table.err;
  EXPECT_EQ(table.err.find("tapline: warning: "), table.err.rfind("tapline: warning: "));
}

// Every command with a time-domain run refuses --bits shorter than the
// span before the model is loaded (its banner would be on standard
// output) or tune's search begins; a sweep's case fails with the reason.
TEST_F(long_channel, bits_shorter_than_the_span_are_refused_before_any_long_work) {
  std::int64_t pulse = span();
  std::string reason = "--bits 3000 leaves fewer than 2 bits for the eye after the " + std::to_string(pulse) +
                       " it leaves out (the channel's pulse spans " + std::to_string(pulse) +
                       " UI): give --bits " + std::to_string(pulse + 10000) +
                       " for a 10000-UI eye, or a shorter --impulse-span";
  for (const char* command : {"run", "demo", "tune"}) {
    std::vector<std::string> arguments = echo_run({"--bits", "3000"});
    arguments[0] = command;
    program_result result = run(arguments);
    EXPECT_EQ(result.exit_code, 2) << command;
    EXPECT_EQ(result.err, "tapline: " + reason + "\n") << command;
    EXPECT_EQ(result.out, "") << command;
  }
  program_result sweep = run({"sweep", "--channel", "echo.s2p", "--samples-per-ui", "8", "--bits", "3000"});
  EXPECT_EQ(sweep.exit_code, 7);
  EXPECT_NE(sweep.out.find("failed: " + reason), std::string::npos) << sweep.out;
}

// An --input through the channel is measured once read: one shorter than
// the span is named with it, not as an eye of no unit intervals.
TEST_F(long_channel, an_input_shorter_than_the_span_is_named_with_the_span) {
  std::int64_t pulse = span();
  {
    std::ofstream wave(file("wave.txt"));
    for (int n = 0; n < 1000 * kEchoSamplesPerUi; ++n) wave << std::sin(0.3 * n) << "\n";
  }
  program_result result = run(echo_run({"--input", "wave.txt", "--input-through-channel"}));
  EXPECT_EQ(result.exit_code, 3);
  std::string expected = "tapline: 'wave.txt' holds 1000 UI: the eyes leave out " + std::to_string(pulse) +
                         " (the channel's pulse spans " + std::to_string(pulse) +
                         " UI) and measure at least 2: give a longer --input, or a smaller --impulse-span\n";
  ASSERT_GE(result.err.size(), expected.size());
  EXPECT_EQ(result.err.substr(result.err.size() - expected.size()), expected);
}

// --impulse-span cuts the echo off: the energy cut is the echo's share,
// kEcho^2 / (1 + kEcho^2), and the eyes leave out only the cut span. A
// span longer than the response changes no figure.
TEST_F(long_channel, impulse_span_cuts_the_echo_and_names_the_energy_cut) {
  json channel = run_json({"channel", "echo.s2p", "--samples-per-ui", "8", "--impulse-span", "1000"});
  EXPECT_EQ(channel["impulse_samples"], 1000 * kEchoSamplesPerUi);
  const std::string marker = ": ", tail = " of its energy cut";
  std::string note;
  for (const json& each : channel["notes"])
    if (each.get<std::string>().rfind("Impulse of echo.s2p cut by --impulse-span at 1000 UI of its ", 0) == 0)
      note = each.get<std::string>();
  ASSERT_NE(note.find(tail), std::string::npos) << channel["notes"];
  std::size_t from = note.rfind(marker) + marker.size();
  double cut = std::stod(note.substr(from, note.find(tail) - from));
  EXPECT_NEAR(cut, kEcho * kEcho / (1.0 + kEcho * kEcho), 1e-6);

  json capped = run_json(echo_run({"--impulse-span", "1000"}));
  EXPECT_EQ(capped["pulse_span_ui"], 1001);  // the pulse is one UI longer than the impulse
  EXPECT_EQ(capped["ignore_bits"], 1001);
  EXPECT_EQ(capped["stimulus"], "PRBS-7, 4000 bits");

  json whole = run_json(echo_run({"--statistical-only"}));
  json uncut = run_json(echo_run({"--statistical-only", "--impulse-span", "5000"}));
  EXPECT_EQ(uncut["statistical"], whole["statistical"]);
  EXPECT_TRUE(holds_note(uncut, "Impulse of echo.s2p cut by --impulse-span at 5000 UI of its "));
  EXPECT_NE(uncut["notes"].dump().find("nothing cut"), std::string::npos);
}

// The reference blocks named in the JSON, and on an ideal channel the Tx
// FFE's taps are the statistical eye's cursors: NRZ's eye is A (c0 - sum of
// the others' magnitudes) * 2.
TEST_F(link_conditions, link_blocks_are_named_and_a_tx_ffe_sets_the_cursors) {
  write_ideal_channel(file("ideal.txt"), 1e-10, 8);
  std::vector<std::string> common{"run", "--channel",         "ideal.txt", "--samples-per-ui",
                                  "8",   "--statistical-only"};
  json plain = run_json(common);
  EXPECT_FALSE(plain.contains("tx_ffe"));
  common.insert(common.end(),
                {"--tx-ffe", "-0.1,0.8,-0.1", "--ctle", "gdc=-3,fp2=1e30", "--rx-filter", "0.75"});
  json blocks = run_json(common);
  ASSERT_TRUE(blocks.contains("tx_ffe"));
  EXPECT_EQ(blocks["tx_ffe"]["main"], 1);
  EXPECT_NEAR(blocks["tx_ffe"]["taps"][1].get<double>(), 0.8, 1e-15);
  EXPECT_EQ(blocks["ctle"]["gdc_db"], -3.0);
  EXPECT_NEAR(blocks["ctle"]["fz_hz"].get<double>(), 4e9, 1e-3);
  EXPECT_EQ(blocks["rx_filter"], 0.75);
  EXPECT_TRUE(blocks["tx_rise_time"].is_null());
  json ffe_only = run_json({"run", "--channel", "ideal.txt", "--samples-per-ui", "8", "--statistical-only",
                            "--noise-rms", "0", "--tx-ffe", "-0.1,0.8,-0.1"});
  EXPECT_NEAR(ffe_only["statistical"]["before"]["eye_height"].get<double>(), 2 * 0.5 * (0.8 - 0.2), 1e-9);
  program_result refused = run({"run", "--tx-ffe", "0.5,-0.6", "--tx-ffe-main", "0"});
  EXPECT_EQ(refused.exit_code, 2);
}

// The whole-link tune writes its chosen CTLE into the .ami as a comment
// line; a run with --link reads it back and measures the tuned link again.
TEST_F(link_conditions, a_whole_link_tune_is_read_back_by_link) {
  json tuned = run_json({"tune", "--samples-per-ui", "8", "--statistical-only", "--tune-ctle", "--write-ami",
                         "link.ami", "--threads", "2"});
  ASSERT_TRUE(tuned.contains("link"));
  const json& chosen = tuned["link"]["chosen"];
  ASSERT_EQ(tuned["link"]["finalists"].size(), 4u);
  json again = run_json({"run", "--samples-per-ui", "8", "--statistical-only", "--ami", "link.ami", "--link",
                         "link.ami", "--noise-rms", "0.002"});
  ASSERT_TRUE(again.contains("ctle"));
  EXPECT_EQ(again["ctle"]["gdc_db"], chosen["gdc_db"]);
  EXPECT_EQ(again["ctle"]["gdc2_db"], chosen["gdc2_db"]);
  EXPECT_EQ(again["statistical"]["after"]["eye_height"],
            tuned["time_domain"]["statistical"]["after"]["eye_height"]);
  program_result no_link = run({"run", "--link", TAPLINE_AMI_FILE});
  EXPECT_EQ(no_link.exit_code, 3) << no_link.err;
}

}  // namespace
}  // namespace tapline::host
