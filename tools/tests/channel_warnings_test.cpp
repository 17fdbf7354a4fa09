// What a channel's doubtful figures bring to the user, through the
// program: one warning line each on standard error, a `warnings` array in
// the JSON of channel and run, and a list on the report page.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/tests/program_folder.h"

namespace tapline::host {
namespace {

using channel_warnings = program_folder;

constexpr const char* kBitTime = "18.823529e-12";  // Nyquist 26.5625 GHz
const std::string kStopsBelowNyquist =
    "'short.s2p' stops at 20 GHz, below Nyquist 26.5625 GHz: the channel is taken as 0 above its last "
    "frequency";

// A 10 dB line of 1 ns delay from 0 Hz to 20 GHz in 50 MHz steps.
void write_short_line(const std::filesystem::path& path) {
  std::ofstream file(path);
  file << "# Hz S RI R 50\n";
  double a = 10.0 / (20.0 * std::numbers::log10e * 26.5625e9);
  char line[160];
  for (int i = 0; i <= 400; ++i) {
    double hz = 50e6 * i;
    std::complex<double> h = std::exp(std::complex<double>(-a * hz, -2.0 * std::numbers::pi * hz * 1e-9));
    std::snprintf(line, sizeof line, "%.17g 0 0 %.17g %.17g %.17g %.17g 0 0\n", hz, h.real(), h.imag(),
                  h.real(), h.imag());
    file << line;
  }
}

TEST_F(channel_warnings, a_file_that_stops_below_nyquist_runs_with_a_warning_and_no_loss_there) {
  write_short_line(file("short.s2p"));
  program_result channel = run({"channel", "short.s2p", "--bit-time", kBitTime, "--json"});
  ASSERT_EQ(channel.exit_code, 0) << channel.err;
  EXPECT_EQ(channel.err, "tapline: warning: " + kStopsBelowNyquist + "\n");
  nlohmann::json report = nlohmann::json::parse(channel.out);
  EXPECT_EQ(report.at("warnings"), nlohmann::json::array({kStopsBelowNyquist}));
  EXPECT_TRUE(report.at("insertion_loss_db_at_nyquist").is_null());
  EXPECT_NEAR(report.at("passivity").at("max_singular_value").get<double>(), 1.0, 1e-12);

  program_result linked = run({"run", "--channel", "short.s2p", "--bit-time", kBitTime, "--bits", "13000",
                               "--json", "--report", "run.html"});
  ASSERT_EQ(linked.exit_code, 0) << linked.err;
  // After the model's own lines.
  std::string line = "tapline: warning: " + kStopsBelowNyquist + "\n";
  ASSERT_GE(linked.err.size(), line.size());
  EXPECT_EQ(linked.err.find("tapline: warning:"), linked.err.size() - line.size());
  EXPECT_EQ(linked.err.substr(linked.err.size() - line.size()), line);
  nlohmann::json run_report = nlohmann::json::parse(linked.out);
  EXPECT_EQ(run_report.at("warnings"), nlohmann::json::array({kStopsBelowNyquist}));
  EXPECT_TRUE(run_report.at("nyquist_loss_db").is_null());
  std::string page = read_text(file("run.html"));
  std::string listed =
      "<h2>Warnings</h2>\n<ul class=\"warnings\">\n<li>" + kStopsBelowNyquist + "</li>\n</ul>";
  EXPECT_NE(page.find(listed), std::string::npos);
}

// Each distinct warning once, whatever the number of cases that share it.
TEST_F(channel_warnings, sweep_and_tune_print_the_channels_warnings) {
  write_short_line(file("short.s2p"));
  std::string line = "tapline: warning: " + kStopsBelowNyquist + "\n";
  program_result sweep = run({"sweep", "--channel", "short.s2p", "--bit-time", kBitTime, "--set",
                              "fwd.tap1=1.2,1.4", "--bits", "5000"});
  ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
  EXPECT_EQ(sweep.err.find(line), 0u) << sweep.err;
  EXPECT_EQ(sweep.err.find("warning", line.size()), std::string::npos) << sweep.err;

  program_result tune =
      run({"tune", "--channel", "short.s2p", "--bit-time", kBitTime, "--statistical-only", "--json"});
  EXPECT_NE(tune.err.find(line), std::string::npos) << tune.err;
  EXPECT_EQ(nlohmann::json::parse(tune.out).at("warnings"), nlohmann::json::array({kStopsBelowNyquist}));
}

TEST_F(channel_warnings, a_shipped_channel_has_none) {
  program_result result = run({"channel", TAPLINE_CHANNEL, "--bit-time", "38.787878e-12", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(nlohmann::json::parse(result.out).at("warnings"), nlohmann::json::array());
}

TEST_F(channel_warnings, a_crosstalk_file_is_no_channel_without_ports) {
  const std::string fext = TAPLINE_CHANNELS_DIR "/CA_19p75dB_fext1.s4p";
  program_result result = run({"channel", fext});
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(result.err,
            "tapline: '" + fext +
                "' has no thru: |SDD21| at its lowest frequencies is at most 0.5 for ports 1,3 -> "
                "2,4 and for 1,2 -> 3,4 (a crosstalk file?); give --ports TXP,TXN,RXP,RXN\n");
}

}  // namespace
}  // namespace tapline::host
