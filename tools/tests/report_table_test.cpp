#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tools/host/base/number_text.h"
#include "tools/host/render/run_page.h"
#include "tools/host/report/channel_report.h"
#include "tools/host/report/run_report.h"
#include "tools/host/report/sweep_table.h"
#include "tools/host/report/tune_report.h"

namespace tapline::host {
namespace {

constexpr double kNrzBitTime = 38.787878e-12;   // 25.78 Gb/s
constexpr double kPam4BitTime = 18.823529e-12;  // 53.125 GBd

eye_measurement time_eye(double height, double width_ui) {
  eye_measurement eye;
  eye.eye_height = height;
  eye.eye_width_ui = width_ui;
  return eye;
}

statistical_eye stat_eye(double height, double width_ui, double worst, double phase, double ser) {
  statistical_eye eye;
  eye.eye_height = height;
  eye.opening_v = {height};  // one phase, open as high as the eye
  eye.eye_width_ui = width_ui;
  eye.worst_case_eye_height = worst;
  eye.best_phase_ui = phase;
  eye.ser = ser;
  eye.eye_height_without_crosstalk = height + 0.0006;
  return eye;
}

// A statistical side of PAM4: the smallest eye, then the three.
statistical_eye pam4_side(const statistical_eye& smallest, const std::vector<statistical_eye>& eyes) {
  statistical_eye side = smallest;
  side.symbols = modulation::pam4;
  side.eyes = eyes;
  return side;
}

run_report run_through_a_channel(double bit_time, const char* stimulus) {
  run_report report;
  report.stimulus = stimulus;
  report.channel = "ch.s4p";
  report.bit_time = bit_time;
  report.samples_per_ui = 32;
  return report;
}

// A PAM4 run of 53.125 GBd with a crosstalk lane: both tables, three eyes a side.
run_report pam4_run() {
  run_report report = run_through_a_channel(kPam4BitTime, "PRBS-7, 6000 PAM4 symbols");
  report.before = time_eye(0.0037, 0.0625);
  report.before_eyes = {time_eye(0.0037, 0.0625), time_eye(0.0107, 0.0625), time_eye(0.0216, 0.125)};
  report.after = time_eye(0.0997, 0.1875);
  report.after_eyes = {time_eye(0.1054, 0.21875), time_eye(0.1056, 0.25), time_eye(0.0997, 0.1875)};
  statistical_report& s = report.statistical;
  s.ber = 1e-6;
  s.symbols = modulation::pam4;
  s.aggressors = {{"fext.s4p", 0.28125, true, 0.0122}};
  statistical_eye shut = stat_eye(0.0, 0.0, -0.4169, 0.0, 0.14);
  s.before = pam4_side(shut, {shut, shut, shut});
  statistical_eye lower = stat_eye(0.0065, 0.03125, -0.1543, -0.1875, 4.1e-7);
  s.after = pam4_side(lower, {lower, stat_eye(0.0078, 0.03125, -0.1543, -0.1875, 3.5e-7), lower});
  return report;
}

// An NRZ run of 25.78 Gb/s whose statistical eyes are open past the SER floor.
run_report nrz_run() {
  run_report report = run_through_a_channel(kNrzBitTime, "PRBS-7, 20000 bits");
  report.before = time_eye(0.4192, 0.84375);
  report.after = time_eye(0.3930, 0.84375);
  report.statistical.ber = 1e-12;
  report.statistical.before = stat_eye(0.3347, 0.78125, 0.3271, 0.0, kSerFloor);
  report.statistical.after = stat_eye(0.4384, 0.78125, 0.4290, -0.28125, kSerFloor);
  return report;
}

channel_report nrz_channel() {
  channel_report report;
  report.file = "ch.s4p";
  report.bit_time = kNrzBitTime;
  report.samples_per_ui = 32;
  report.cursors = {{-1, 0.0233}, {0, 0.656}, {1, 0.1156}};
  report.statistical.before = stat_eye(0.3347, 0.78125, 0.3271, 0.0, kSerFloor);
  return report;
}

tune_report tuned_taps() {
  tune_report report;
  report.channel = "ch.s4p";
  report.bit_time = kNrzBitTime;
  report.paths = {"fwd.tap0", "fwd.tap1", "bwd.tap1"};
  report.free = {true, true, false};
  report.default_taps = {-0.17, 1.4, -0.3};
  report.textbook_taps = std::vector<double>{-0.054545, 1.533932, -0.3};
  report.tuned_taps = {1.778283, 0.21688, -0.3};
  report.default_eye = {0.4039, 0.75, 0.4636, 0.609, true};
  report.textbook_eye = tap_set_eye{0.5192, 0.78125, 0.5158, 1.2, false};
  report.tuned_eye = {0.9007, 0.875, 0.7767, 0.609, true};
  report.time_domain = nrz_run();
  return report;
}

sweep_eye sweep_figures(double height, double width_ui, double worst, double ratio) {
  return {height, width_ui, worst, ratio};
}

// A case on a Touchstone channel, one on an impulse file (no loss) and one that failed.
std::vector<sweep_row> sweep_rows() {
  sweep_row touchstone;
  touchstone.what = {1, "ch.s4p", kNrzBitTime, "m.ami", {"fwd.tap1=1.2"}, false, {}};
  touchstone.taps = "fwd.tap1=1.2";
  touchstone.nyquist_loss_db = 6.95;
  touchstone.before = sweep_figures(0.3347, 0.78125, 0.3271, 0.51);
  touchstone.after = sweep_figures(0.3846, 0.78125, 0.3773, 0.584);
  sweep_row impulse = touchstone;
  impulse.what.number = 2;
  impulse.what.channel = "impulse.txt";
  impulse.nyquist_loss_db.reset();
  sweep_row failed = failed_row({3, "x.s4p", kPam4BitTime, "m.ami", {}, false, {}}, "cannot open 'x.s4p'");
  return {touchstone, impulse, failed};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A stretch of a line without two blanks in a row: a heading or a cell.
struct text_run {
  std::size_t first, end;  // columns, end one past the last character
};

std::vector<text_run> runs_of(const std::string& line) {
  std::vector<text_run> runs;
  for (std::size_t at = line.find_first_not_of(' '); at != std::string::npos;) {
    std::size_t end = line.find("  ", at);
    if (end == std::string::npos) end = line.size();
    runs.push_back({at, end});
    at = line.find_first_not_of(' ', end);
  }
  return runs;
}

struct table_case {
  const char* what;
  std::string text;
  std::string heading;  // a text of the heading line
  int nth;              // which line holding it, from 0
  int rows;             // the rows under it to check
};

// The line index of the nth line holding the text.
std::size_t heading_line(const std::vector<std::string>& lines, const table_case& table) {
  int seen = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(table.heading) != std::string::npos && seen++ == table.nth) return i;
  return lines.size();
}

// Each cell of the rows ends where a heading ends (a right-aligned column)
// or starts where one starts (a row's name, a closing text); every heading
// has a cell under it. Row names left of the first heading, and remarks
// right of the last, stand outside the columns.
void expect_headings_over_their_columns(const table_case& table) {
  std::vector<std::string> lines = lines_of(table.text);
  std::size_t at = heading_line(lines, table);
  ASSERT_LT(at + table.rows, lines.size()) << table.what << ":\n" << table.text;
  std::vector<text_run> headings = runs_of(lines[at]);
  std::vector<bool> filled(headings.size(), false);
  for (std::size_t row = at + 1; row <= at + table.rows; ++row)
    for (const text_run& cell : runs_of(lines[row])) {
      if (cell.end <= headings.front().first || cell.first >= headings.back().end) continue;
      bool placed = false;
      for (std::size_t h = 0; h < headings.size(); ++h)
        if (cell.end == headings[h].end || cell.first == headings[h].first) filled[h] = placed = true;
      EXPECT_TRUE(placed) << table.what << ": '" << lines[row].substr(cell.first, cell.end - cell.first)
                          << "' under no heading in\n"
                          << lines[at] << "\n"
                          << lines[row];
    }
  for (std::size_t h = 0; h < headings.size(); ++h)
    EXPECT_TRUE(filled[h]) << table.what << ": nothing under '"
                           << lines[at].substr(headings[h].first, headings[h].end - headings[h].first) << "'";
}

TEST(eye_tables, every_heading_stands_over_its_column) {
  const std::string pam4 = report_table(pam4_run());
  const std::string tune = tune_table(tuned_taps());
  const std::string sweep = sweep_table(sweep_rows());
  for (const table_case& table : std::vector<table_case>{
           {"PAM4 time-domain eyes", pam4, "width (time)", 0, 8},
           {"PAM4 statistical eyes with crosstalk", pam4, "SER", 0, 10},
           {"NRZ time-domain eyes", report_table(nrz_run()), "width (time)", 0, 2},
           {"NRZ statistical eyes", report_table(nrz_run()), "SER", 0, 2},
           {"channel's statistical eye", channel_table(nrz_channel()), "SER", 0, 1},
           {"tune's taps", tune, "textbook", 0, 3},
           {"tune's eyes", tune, "pole radius", 0, 3},
           {"sweep's cases that ran", sweep, "case", 0, 2},
       })
    expect_headings_over_their_columns(table);
}

TEST(eye_tables, keep_each_figures_format_and_name_the_ser_below_the_floor) {
  std::string nrz = report_table(nrz_run());
  EXPECT_NE(nrz.find("  before equaliser       0.4192 V      0.844 UI      32.73 ps\n"), std::string::npos)
      << nrz;
  EXPECT_NE(nrz.find("  after equaliser        0.4384 V      0.781 UI       30.3 ps    0.4290 V  -0.281 UI  "
                     "< 1e-300\n"),
            std::string::npos)
      << nrz;
  std::string pam4 = report_table(pam4_run());
  EXPECT_NE(
      pam4.find("    middle eye           0.0078 V      0.031 UI      588.2 fs   -0.1543 V  -0.188 UI   "
                "3.5e-07\n"),
      std::string::npos)
      << pam4;
  EXPECT_NE(pam4.find("  without crosstalk      0.0071 V\n"), std::string::npos) << pam4;
}

TEST(tune_table, places_the_noise_ahead_of_a_ctle_or_rx_filter) {
  tune_report report = tuned_taps();
  EXPECT_NE(tune_table(report).find("V rms at the model's input\n"), std::string::npos);
  report.time_domain.statistical.blocks.rx_filter = 0.75;
  EXPECT_NE(tune_table(report).find("V rms at the receiver input\n"), std::string::npos);
}

TEST(ser, at_the_floor_prints_as_below_it_and_is_0_in_the_json) {
  struct ser_case {
    double ser;
    const char* text;
    double json;
  };
  for (const ser_case& c : {ser_case{kSerFloor, "< 1e-300", 0.0}, ser_case{4.1e-7, "4.1e-07", 4.1e-7},
                            ser_case{1.6e-21, "1.6e-21", 1.6e-21}, ser_case{0.12, "0.12", 0.12}}) {
    EXPECT_EQ(ser_text(c.ser), c.text);
    statistical_eye eye =
        pam4_side(stat_eye(0.1, 0.2, 0.05, 0.0, c.ser), {stat_eye(0.1, 0.2, 0.05, 0.0, c.ser)});
    nlohmann::ordered_json json = statistical_eye_json(eye, 1.0);
    EXPECT_EQ(json.at("ser").get<double>(), c.json) << c.text;
    EXPECT_EQ(json.at("eyes").at(0).at("ser").get<double>(), c.json) << c.text;
  }
  EXPECT_NE(run_page(nrz_run()).find("<td>&lt; 1e-300</td>"), std::string::npos);
}

TEST(run_page, states_pam4s_symbol_rate_and_bit_rate_and_nrzs_bit_rate) {
  EXPECT_NE(run_page(pam4_run()).find("<td>18.82 ps (53.125 GBd, 106.25 Gb/s)</td>"), std::string::npos);
  EXPECT_NE(run_page(nrz_run()).find("<td>38.79 ps (25.7813 Gb/s)</td>"), std::string::npos);
}

TEST(time_text, picks_the_unit_by_the_size_of_the_time) {
  struct time_case {
    double seconds;
    int digits;
    const char* text;
  };
  for (const time_case& c : {
           time_case{0.0, 4, "0 ps"},
           time_case{2e-17, 4, "0.02 fs"},
           time_case{0.58823e-12, 4, "588.2 fs"},
           time_case{0.58823e-12, 3, "588 fs"},
           time_case{1e-12, 4, "1 ps"},
           time_case{kNrzBitTime, 4, "38.79 ps"},
           time_case{999.96e-12, 4, "1000 ps"},
           time_case{1.878e-9, 4, "1.878 ns"},
           time_case{-1.5e-9, 4, "-1.5 ns"},
           time_case{843.75e-6, 4, "843.8 us"},
           time_case{1e-3, 4, "1 ms"},
           time_case{2.5, 4, "2.5 s"},
       })
    EXPECT_EQ(time_text(c.seconds, c.digits), c.text) << c.seconds;
}

// What printed in ps before units were chosen by size prints the same.
TEST(time_text, prints_every_time_from_1_to_1000_ps_in_ps_with_the_digits_asked) {
  for (int digits : {3, 4})
    for (double ps = 1.0; ps < 1000.0; ps *= 1.000731) {
      char pattern[16];
      std::snprintf(pattern, sizeof pattern, "%%.%dg ps", digits);
      ASSERT_EQ(time_text(ps * 1e-12, digits), printed(pattern, ps * 1e-12 * 1e12)) << ps;
    }
}

}  // namespace
}  // namespace tapline::host
