// Runs the tapline program as a user does and holds its results against the
// model library driven directly, in this process, with one block.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "interface/tapline_ami.h"
#include "tools/host/base/number_text.h"
#include "tools/host/cli/options.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/link_run.h"
#include "tools/tests/program_folder.h"
#include "tools/tests/xml_check.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using tapline_program = program_folder;

std::vector<double> read_numbers(const fs::path& path) {
  std::vector<double> numbers;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) numbers.push_back(read_double(line).value());
  return numbers;
}

// A received-looking waveform: a sum of tones that fills every phase.
std::vector<double> generated_waveform(std::size_t size) {
  std::vector<double> wave(size);
  for (std::size_t n = 0; n < size; ++n)
    wave[n] =
        0.4 * std::sin(0.31 * static_cast<double>(n)) + 0.2 * std::cos(0.077 * static_cast<double>(n) + 1.0);
  return wave;
}

std::vector<double> equalised_directly(std::vector<double> wave, double sample_interval, double bit_time) {
  std::string parameters = build_parameter_string(load_ami_file(TAPLINE_AMI_FILE), {}, "tapline_rx.ami");
  double impulse = 1.0;
  void* instance = nullptr;
  char* message = nullptr;
  EXPECT_EQ(
      AMI_Init(&impulse, 1, 0, sample_interval, bit_time, parameters.data(), nullptr, &instance, &message),
      1);
  EXPECT_EQ(AMI_GetWave(wave.data(), static_cast<long>(wave.size()), nullptr, nullptr, instance), 1);
  AMI_Close(instance);
  return wave;
}

// A number inside one of the report's objects, e.g. after.eye_height.
double json_field(const std::string& json, const std::string& object, const std::string& field) {
  return nlohmann::json::parse(json).at(object).at(field).get<double>();
}

TEST_F(tapline_program, run_gives_what_the_library_gives_driven_directly) {
  constexpr int kSamplesPerUi = 8;
  constexpr double kBitTime = 1e-10;
  std::vector<double> wave = generated_waveform(3001);
  {
    std::ofstream text(file("wave.txt"));
    char buffer[32];
    for (double sample : wave) text << format_exact(sample, buffer) << '\n';
    std::ofstream raw(file("wave.f64"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(wave.data()),
              static_cast<std::streamsize>(wave.size() * sizeof(double)));
  }
  std::vector<double> expected =
      equalised_directly(wave, exact_sample_interval(kBitTime, kSamplesPerUi), kBitTime);
  // Blocks that split UIs and the histories, and the model's usual block size.
  for (const char* block_size : {"100", "1024"}) {
    for (const char* input : {"wave.txt", "wave.f64"}) {
      std::string format = fs::path(input).extension() == ".f64" ? "f64" : "text";
      program_result result = run({"run", "--ami", TAPLINE_AMI_FILE, "--input", input, "--input-format",
                                   format, "--samples-per-ui", "8", "--bit-time", "1e-10", "--block-size",
                                   block_size, "--ignore-bits", "10", "--output", "equalised.txt"});
      ASSERT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(read_numbers(file("equalised.txt")), expected) << input << ", blocks of " << block_size;
    }
  }
}

TEST_F(tapline_program, demo_opens_the_eye_of_the_builtin_channel) {
  program_result result = run({"demo", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  double before = json_field(result.out, "before", "eye_height");
  double after = json_field(result.out, "after", "eye_height");
  EXPECT_GT(after, 0.25);  // of a 1 V swing
  EXPECT_GT(after, 20.0 * before);
  EXPECT_GT(json_field(result.out, "after", "eye_width_ui"), 0.75);
  EXPECT_LT(json_field(result.out, "before", "eye_width_ui"), 0.2);
  // The model's console lines went to standard error, the JSON alone to standard output.
  EXPECT_EQ(result.out.front(), '{');
  EXPECT_NE(result.err.find(">>Configured 8 parameter values"), std::string::npos);
  std::string svg = read_text(file("eye.svg"));
  EXPECT_EQ(xml_problem(svg), "");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
}

// The stream is cut into chunks for the threads and into blocks for the
// model; neither may change a sample or a figure.
TEST_F(tapline_program, every_thread_count_and_block_size_gives_the_same_run) {
  std::vector<std::vector<double>> outputs;
  std::vector<nlohmann::json> reports;
  for (auto [threads, block_size] : {std::pair{"1", "1024"}, {"3", "777"}, {"8", "100000"}}) {
    program_result result = run({"run", "--prbs", "31", "--bits", "7000", "--threads", threads,
                                 "--block-size", block_size, "--output", "equalised.txt", "--json"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    outputs.push_back(read_numbers(file("equalised.txt")));
    nlohmann::json report = nlohmann::json::parse(result.out);
    reports.push_back({report["before"], report["after"]});
  }
  ASSERT_EQ(outputs[0].size(), 7000u * 32u);
  for (std::size_t i = 1; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i], outputs[0]) << i;
    EXPECT_EQ(reports[i], reports[0]) << i;
  }
}

// The edges a long PRBS-31 run reaches are those the statistics give a BER
// near one over the bits measured: inside the 1e-3 contour, outside 1e-9.
TEST_F(tapline_program, time_domain_edges_lie_between_the_statistical_contours) {
  {
    // A lossy line's pulse: a smooth lobe and a long, slowly decaying tail.
    std::ofstream impulse(file("channel.txt"));
    for (int k = 0; k < 32 * 60; ++k) {
      double t = k / 32.0;
      double lobe = (t - 2.0) / 0.35;
      impulse << 1e10 * (std::exp(-0.5 * lobe * lobe) + 0.02 * std::exp(-t / 6.0)) << '\n';
    }
  }
  program_result result =
      run({"run", "--channel", "channel.txt", "--prbs", "31", "--bits", "200000", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  nlohmann::json report = nlohmann::json::parse(result.out);
  // The channel's eye: the model's default taps suit another channel.
  for (const char* side : {"before"}) {
    const nlohmann::json& eye = report[side];
    const nlohmann::json& statistics = report["statistical"][side];
    double phase = eye["centre_phase_ui"].get<double>();
    double upper = eye["upper_v"].get<double>() - eye["threshold"].get<double>();
    auto contour_upper = [&](double ber) {
      for (const nlohmann::json& contour : statistics["contours"]) {
        if (contour["ber"].get<double>() != ber) continue;
        std::vector<double> phases = contour["phase_ui"];
        auto nearest = std::min_element(phases.begin(), phases.end(), [&](double x, double y) {
          return std::abs(x - phase) < std::abs(y - phase);
        });
        return contour["upper_v"][static_cast<std::size_t>(nearest - phases.begin())].get<double>();
      }
      ADD_FAILURE() << "no contour at " << ber;
      return 0.0;
    };
    EXPECT_LT(upper, contour_upper(1e-3)) << side;
    EXPECT_GT(upper, contour_upper(1e-9)) << side;
  }
}

// What an engineer checks first about the shipped backplane at 25.78 Gb/s.
TEST_F(tapline_program, channel_reports_the_shipped_backplane) {
  program_result result = run({"channel", TAPLINE_CHANNEL, "--bit-time", "38.787878e-12", "--at", "26.5625e9",
                               "--json", "--svg", "channel.svg"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["ports"], nlohmann::json({{"tx_p", 1}, {"tx_n", 3}, {"rx_p", 2}, {"rx_n", 4}}));
  EXPECT_EQ(report["points"], 6001);
  EXPECT_DOUBLE_EQ(report["nyquist_hz"].get<double>(), 0.5 / 38.787878e-12);
  EXPECT_NEAR(report["insertion_loss_db_at_nyquist"].get<double>(), 7.0, 1.0);
  EXPECT_NEAR(report["insertion_loss_db"][0]["db"].get<double>(), 12.0, 1.0);
  ASSERT_EQ(report["cursors"].size(), 13u);
  EXPECT_EQ(report["cursors"][0]["ui"], -2);
  EXPECT_EQ(report["cursors"][2]["v"], report["pulse_peak_v"]);
  EXPECT_GT(report["statistical"]["eye_height"].get<double>(), 0.0);
  EXPECT_EQ(xml_problem(read_text(file("channel.svg"))), "");
}

// One page that names nothing outside itself and holds every picture.
TEST_F(tapline_program, report_page_is_self_contained) {
  program_result result = run({"demo", "--report", "report.html"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::string page = read_text(file("report.html"));
  std::size_t doctype_end = page.find('\n');
  ASSERT_EQ(page.substr(0, doctype_end), "<!DOCTYPE html>");
  EXPECT_EQ(xml_problem(page.substr(doctype_end + 1)), "");
  std::size_t pictures = 0;
  for (std::size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1))
    ++pictures;
  EXPECT_GE(pictures, 3u);  // the pulse responses, the time-domain and the statistical eyes
  for (const char* outside : {"https://", "src=", "<link", "<script", "url("})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
}

// The table of the README, to the last printed digit.
TEST_F(tapline_program, demo_prints_the_documented_figures) {
  program_result result = run({"demo"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("  before equaliser       0.0019 V      0.062 UI       6.25 ps\n"),
            std::string::npos);
  EXPECT_NE(result.out.find("  after equaliser        0.3424 V      0.875 UI       87.5 ps\n"),
            std::string::npos);
}

TEST_F(tapline_program, demo_prints_the_table_after_the_model_lines) {
  program_result result = run({"demo"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::size_t model_lines = result.out.find(">>Configured 8 parameter values");
  std::size_t table = result.out.find("after equaliser");
  ASSERT_NE(model_lines, std::string::npos);
  ASSERT_NE(table, std::string::npos);
  EXPECT_LT(model_lines, table);
  EXPECT_TRUE(fs::exists(file("eye.svg")));
}

struct bad_input_case {
  std::vector<std::string> arguments;
  int exit_code;
  std::string message;  // the whole of standard error
};

TEST_F(tapline_program, bad_inputs_get_one_line_and_their_exit_code) {
  {
    std::ofstream(file("bad_wave.txt")) << "0.1\n0.2\n\nabc\n";
    std::ofstream(file("infinite_wave.txt")) << "0.1\ninf\n";
    std::ofstream(file("odd_size.f64")) << "twelve bytes";
    std::ofstream(file("not_a_library.so")) << "text\n";
    std::ofstream(file("broken.s2p")) << "# Hz S RI\n1e9 0.1 0\n";
    std::ofstream(file("one_port.s1p")) << "# Hz S RI\n1e9 0.1 0\n2e9 0.1 0\n";
    std::ofstream(file("huge_impulse.txt")) << "0\n1e308\n1e308\n0\n";
    std::string text = read_text(TAPLINE_AMI_FILE);
    text.replace(text.find("(Value \"NRZ\")"), 13, "(Value \"PAM3\")");
    std::ofstream(file("pam3.ami")) << text;
    std::ofstream(file("nan_tap.ami"))
        << "(rx\n (Model_Specific\n  (tap0 (Usage In) (Type Float) (Default nan))))";
    std::ofstream(file("nul.ami"))
        << "(rx\n (Model_Specific\n  (tap0 (Usage In) (Type Float) (Default 1\0))))"s;
    std::ofstream deep(file("deep.ami"));
    for (int level = 0; level < 30000; ++level) deep << "(a ";
    deep << std::string(30000, ')');
    std::ofstream(file("escaped_wave.txt")) << "0.1\n\x1b[2Jrest\n"s;
  }
  const std::string here = folder_.string();
  const std::vector<bad_input_case> cases{
      {{"run", "--frobnicate"}, 2, "tapline: unknown option '--frobnicate' (try: tapline help)\n"},
      {{"launch"}, 2, "tapline: unknown command 'launch' (try: tapline help)\n"},
      {{"run", "--bits"}, 2, "tapline: --bits needs a value\n"},
      {{"run", "--bit-time", "-1e-10"},
       2,
       "tapline: --bit-time: '-1e-10' is not a time in seconds from 1e-15 to 1\n"},
      {{"run", "--bit-time=fast"},
       2,
       "tapline: --bit-time: 'fast' is not a time in seconds from 1e-15 to 1\n"},
      {{"run", "--bit-time", "nan"},
       2,
       "tapline: --bit-time: 'nan' is not a time in seconds from 1e-15 to 1\n"},
      {{"run", "--samples-per-ui", "0"},
       2,
       "tapline: --samples-per-ui: '0' is not a whole number from 1 to 4096\n"},
      {{"run", "--samples-per-ui", "3.5"},
       2,
       "tapline: --samples-per-ui: '3.5' is not a whole number from 1 to 4096\n"},
      {{"run", "--prbs", "9"}, 2, "tapline: --prbs: '9' is not a PRBS order (7, 15 or 31)\n"},
      {{"run", "--set", "fwd.tap9=1"},
       2,
       "tapline: --set fwd.tap9: no Model_Specific In or InOut parameter of that name in " TAPLINE_AMI_FILE
       "\n"},
      {{"run", "--input", "missing.txt"},
       3,
       "tapline: cannot open 'missing.txt': No such file or directory\n"},
      {{"run", "--input", "bad_wave.txt"}, 3, "tapline: bad_wave.txt:4: 'abc' is not a number\n"},
      {{"run", "--input", "infinite_wave.txt"},
       3,
       "tapline: infinite_wave.txt:2: 'inf' is not a finite number\n"},
      {{"run", "--input", "odd_size.f64", "--input-format", "f64"},
       3,
       "tapline: odd_size.f64: 12 bytes is not a whole number of float64 samples\n"},
      {{"run", "--channel", "broken.s2p"},
       3,
       "tapline: broken.s2p:2: expected 8 numbers for the frequency 1e+09 Hz, found 2\n"},
      {{"run", "--channel", TAPLINE_CHANNEL, "--ports", "1,2,3"},
       2,
       "tapline: --ports wants four port numbers TXP,TXN,RXP,RXN, got '1,2,3'\n"},
      {{"channel", "bad_wave.txt"},
       3,
       "tapline: 'bad_wave.txt' is not a Touchstone file (.sNp, or [Version] 2.0)\n"},
      {{"run", "--ber", "2"}, 2, "tapline: --ber: '2' is not a bit error ratio from 1e-30 to 0.1\n"},
      {{"run", "--set", "fwd.tap1=abc"},
       2,
       "tapline: --set fwd.tap1: 'abc' is not a finite number (the parameter is Float)\n"},
      {{"run", "--set", "bwd.tap1=3", "--bits", "300"},
       4,
       "tapline: the model's response to a single sample grows without bound (unstable feedback taps?)\n"},
      // Found by the model's short runs for the statistical eye, before the PRBS run.
      {{"run", "--set", "bwd.tap1=3"},
       4,
       "tapline: the model's response to a single sample grows without bound (unstable feedback taps?)\n"},
      {{"run", "--ami", "missing.ami"}, 3, "tapline: cannot open the parameter file 'missing.ami'\n"},
      {{"run", "--ami", "nan_tap.ami"},
       3,
       "tapline: nan_tap.ami:3: parameter 'tap0' has 'nan' where a finite number belongs\n"},
      {{"run", "--ami", "nul.ami"}, 3, "tapline: nul.ami:3: found a NUL byte; a .ami file holds text only\n"},
      {{"params", "deep.ami"}, 3, "tapline: deep.ami:1: nested too deeply (more than 256 levels)\n"},
      // Control bytes are shown escaped (a zero byte is refused before any
      // message could quote it: see input_kinds_test).
      {{"run", "--input", "escaped_wave.txt"},
       3,
       "tapline: escaped_wave.txt:2: '\\x1b[2Jrest' is not a number\n"},
      {{"run", "--bit-time", "\x1b]0;title\x07"},
       2,
       "tapline: --bit-time: '\\x1b]0;title\\x07' is not a time in seconds from 1e-15 to 1\n"},
      // Each failure named by its cause: the command line, the input file or the model.
      {{"run", "--bits", "2"},
       2,
       "tapline: --bits 2 leaves fewer than 2 bits for the eye after the 100 it leaves out (Ignore_Bits of "
       "'" TAPLINE_AMI_FILE "'): give --bits 102 or more\n"},
      {{"run", "--channel", TAPLINE_CHANNEL, "--bit-time", "38.787878e-12", "--bits", "114", "--ignore-bits",
        "0"},
       2,
       "tapline: --bits 114 leaves fewer than 2 bits for the eye after the 113 it leaves out (the channel's "
       "pulse spans 113 UI): give --bits 10113 for a 10000-UI eye, or a shorter --impulse-span\n"},
      {{"run", "--bits", "4000", "--ignore-bits", "3999"},
       2,
       "tapline: --ignore-bits 3999 leaves fewer than 2 of --bits 4000 for the eye\n"},
      {{"sweep", "--collect", "cases", "--emit-commands", "cases"},
       2,
       "tapline: --emit-commands writes the commands and --collect reads their results: give one of them\n"},
      {{"run", "--samples-per-ui", "512", "--rj", "1e-10", "--threads", "1", "--noise-rms", "0"},
       2,
       "tapline: the statistical eye would take about 4.32 GB, more than --max-memory (2 GB): lower "
       "--samples-per-ui or --rj, or raise --max-memory\n"},
      {{"run", "--max-memory", "2G"},
       2,
       "tapline: --max-memory: '2G' is not a size in bytes from 1e+06 to 1e+15\n"},
      {{"run", "--channel", "huge_impulse.txt"},
       3,
       "tapline: the pulse response of 'huge_impulse.txt' is not finite: its impulse response is too "
       "large\n"},
      {{"run", "--channel", "one_port.s1p"},
       3,
       "tapline: 'one_port.s1p' has 1 port: a channel is a 2-port (S21) or has a differential pair (4 ports "
       "or more)\n"},
      {{"run", "--set", "fwd.tap1=1e308", "--statistical-only"},
       4,
       "tapline: the model's gain for noise overflows: its response to a single sample reaches 1e+308 (taps "
       "far too large?)\n"},
      {{"run", "--model", "not_a_library.so"},
       4,
       "tapline: cannot load model 'not_a_library.so': ./not_a_library.so: file too short\n"},
      {{"run", "--model", STUB_WITHOUT_GETWAVE},
       4,
       "tapline: model '" STUB_WITHOUT_GETWAVE "' has no symbol AMI_GetWave\n"},
      {{"run", "--model", STUB_REFUSING_INIT},
       4,
       "tapline: AMI_Init failed: stub model refuses the parameters\n"},
      {{"run", "--modulation", "pam5"},
       2,
       "tapline: --modulation: 'pam5' is not a modulation (nrz or pam4)\n"},
      {{"run", "--rj", "2e-10", "--bit-time", "1e-10"},
       2,
       "tapline: --rj: 2e-10 s is more than one UI rms (--bit-time 1e-10 s)\n"},
      {{"run", "--dj", "-1e-12"}, 2, "tapline: --dj: '-1e-12' is not a time in seconds from 0 to 1\n"},
      {{"run", "--aggressor-phase", "1"},
       2,
       "tapline: --aggressor-phase: '1' is not a phase in UI from 0 up to 1\n"},
      {{"run", "--aggressor", "x.s4p", "--aggressor", "y.s4p", "--aggressor-phase", "0.5"},
       2,
       "tapline: --aggressor-phase is given 1 times for 2 aggressors: give it once per --aggressor, in the "
       "same order\n"},
      {{"run", "--aggressor", "x.s4p", "--input", "wave.txt"},
       2,
       "tapline: --aggressor adds crosstalk to a PRBS pattern: leave out --input\n"},
      {{"run", "--aggressor", TAPLINE_CHANNEL},
       2,
       "tapline: --aggressor needs a Touchstone channel (--channel FILE.s4p)\n"},
      {{"run", "--ami", "pam3.ami"},
       3,
       "tapline: Modulation in 'pam3.ami' is 'PAM3': tapline runs NRZ and PAM4 (or give --modulation)\n"},
      {{"tune", "--write-ami", here + "/no/such/folder/tuned.ami"},
       5,
       "tapline: cannot write '" + here + "/no/such/folder/tuned.ami'\n"},
      {{"run", "--report", here + "/no/such/folder/r.html"},
       5,
       "tapline: cannot write '" + here + "/no/such/folder/r.html'\n"},
      {{"run", "--svg", here + "/no/such/folder/eye.svg"},
       5,
       "tapline: cannot write '" + here + "/no/such/folder/eye.svg'\n"},
  };
  for (const bad_input_case& c : cases) {
    program_result result = run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.message;
    // The model may print before it fails; the host's error is the last line.
    std::size_t last_line = result.err.rfind('\n', result.err.size() - 2);
    EXPECT_EQ(result.err.substr(last_line == std::string::npos ? 0 : last_line + 1), c.message);
  }
}

// A command takes only the options it uses: any other is refused before
// anything runs, so no file is written.
TEST_F(tapline_program, a_command_refuses_an_option_it_does_not_take) {
  struct refused_case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const std::vector<refused_case> cases{
      {{"params", TAPLINE_AMI_FILE, "--jobs", "4", "--write-ami", "/nonexistent/x.ami", "--csv", "y.csv"},
       "tapline: params does not take --jobs (try: tapline help params)\n"},
      {{"channel", TAPLINE_CHANNEL, "--write-ami", "never.ami", "--block-size", "7"},
       "tapline: channel does not take --write-ami (try: tapline help channel)\n"},
      {{"channel", TAPLINE_CHANNEL, "--block-size", "7"},
       "tapline: channel does not take --block-size (try: tapline help channel)\n"},
      {{"sweep", "--channel", TAPLINE_CHANNEL, "--svg", "sw.svg", "--output", "sw.txt", "--json",
        "--statistical-only"},
       "tapline: sweep does not take --svg (try: tapline help sweep)\n"},
      {{"sweep", "--channel", TAPLINE_CHANNEL, "--statistical-only"},
       "tapline: sweep does not take --statistical-only (try: tapline help sweep)\n"},
      {{"sweep", "--channel", TAPLINE_CHANNEL, "--json"},
       "tapline: sweep does not take --json (try: tapline help sweep)\n"},
      {{"sweep", "--channel", TAPLINE_CHANNEL, "--input=wave.txt"},
       "tapline: sweep does not take --input (try: tapline help sweep)\n"},
      {{"run", "--jobs", "2"}, "tapline: run does not take --jobs (try: tapline help run)\n"},
      {{"run", "--tune"}, "tapline: run does not take --tune (try: tapline help run)\n"},
      {{"demo", "--fix", "fwd.tap1=1"}, "tapline: demo does not take --fix (try: tapline help demo)\n"},
      {{"run", "--at", "1e9"}, "tapline: run does not take --at (try: tapline help run)\n"},
      {{"tune", "--csv", "t.csv"}, "tapline: tune does not take --csv (try: tapline help tune)\n"},
      {{"channel", TAPLINE_CHANNEL, "--set", "fwd.tap1=1.2"},
       "tapline: channel does not take --set (try: tapline help channel)\n"},
      {{"channel", TAPLINE_CHANNEL, "--model", "m.so"},
       "tapline: channel does not take --model (try: tapline help channel)\n"},
      {{"params", TAPLINE_AMI_FILE, "--model", "m.so"},
       "tapline: params does not take --model (try: tapline help params)\n"},
      {{"help", "--bits", "100"}, "tapline: help does not take --bits (try: tapline help help)\n"},
  };
  for (const refused_case& c : cases) {
    program_result result = run(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
  for (const char* name : {"never.ami", "y.csv", "sw.svg", "sw.txt", "t.csv"})
    EXPECT_FALSE(fs::exists(file(name))) << name;
}

// tapline COMMAND --help, -h and tapline help COMMAND print the same: the
// command's usage and one line for each option it takes, and none other.
TEST_F(tapline_program, help_of_a_command_lists_the_options_it_takes) {
  for (command what :
       {command::params, command::run, command::demo, command::channel, command::tune, command::sweep}) {
    std::string name(command_name(what));
    program_result help = run({"help", name});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("  tapline " + name + " ", 0), 0u) << help.out;
    EXPECT_EQ(run({name, "--help"}).out, help.out);
    EXPECT_EQ(run({name, "-h"}).out, help.out);
    // An option's line starts with its synopsis, then its help on the same line or the next.
    auto lists = [&](const std::string& synopsis) {
      return help.out.find("\n  " + synopsis + " ") != std::string::npos ||
             help.out.find("\n  " + synopsis + "\n") != std::string::npos;
    };
    for (const option_spec& option : option_table()) {
      if (takes(option.commands, what)) {
        EXPECT_TRUE(lists(option_synopsis(option))) << name << ": " << option.name;
      } else if (!option_of(what, option.name)) {
        EXPECT_FALSE(lists(option.name)) << name << ": " << option.name;
      }
    }
  }
}

TEST_F(tapline_program, help_without_a_command_names_every_command) {
  program_result help = run({"help"});
  ASSERT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("tapline: drives an IBIS-AMI receiver model", 0), 0u);
  for (const char* name : {"demo", "run", "channel", "tune", "sweep", "params", "help", "--version"})
    EXPECT_NE(help.out.find("\n  tapline " + std::string(name) + " "), std::string::npos) << name;
  for (std::vector<std::string> same : {std::vector<std::string>{}, {"--help"}, {"-h"}}) {
    program_result other = run(same);
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.out, help.out);
  }
}

TEST_F(tapline_program, version_is_the_projects) {
  program_result version = run({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "tapline " TAPLINE_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST_F(tapline_program, params_prints_the_parameter_string_with_choices) {
  program_result result = run({"params", TAPLINE_AMI_FILE, "--set", "fwd.tap1=1.2", "--set=bwd.tap5=-0.01"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "(tapline_rx (fwd (tap0 -0.17) (tap1 1.2) (tap2 0.33)) "
            "(bwd (tap1 -0.73) (tap2 -0.29) (tap3 -0.07) (tap4 -0.07) (tap5 -0.01)))\n");
}

}  // namespace
}  // namespace tapline::host
