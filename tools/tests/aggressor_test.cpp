#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tools/host/signals/channel_file.h"
#include "tools/host/signals/touchstone.h"
#include "tools/tests/expect_error.h"

namespace tapline::host {
namespace {

constexpr double kBitTime = 1.0 / 53.125e9;
constexpr int kSamplesPerUi = 32;
constexpr double kDt = kBitTime / kSamplesPerUi;
const std::string kThru = TAPLINE_CHANNELS_DIR "/CA_19p75dB_thru.s4p";
const std::string kFext = TAPLINE_CHANNELS_DIR "/CA_19p75dB_fext1.s4p";
const std::string kNext = TAPLINE_CHANNELS_DIR "/CA_19p75dB_next1.s4p";

link_channel touchstone_victim(const std::string& text) {
  return load_channel(text, std::nullopt, kBitTime, kSamplesPerUi, kDt);
}

// The crosstalk file's response computed on its own, with the thru files' numbering.
channel_response lone_coupling(const std::string& path, const channel_response& victim) {
  return coupling_response(differential_transfer(read_touchstone(path), port_map{1, 3, 2, 4}), kDt, victim);
}

std::vector<double> with_leading_zeros(std::size_t zeros, const std::vector<double>& impulse) {
  std::vector<double> padded(zeros, 0.0);
  padded.insert(padded.end(), impulse.begin(), impulse.end());
  return padded;
}

std::vector<double>::const_iterator peak_of(const std::vector<double>& impulse) {
  return std::max_element(impulse.begin(), impulse.end(),
                          [](double a, double b) { return std::abs(a) < std::abs(b); });
}

// The time of the largest-magnitude sample, from t = 0 of the inverse FFT.
double peak_time(const std::vector<double>& impulse, std::size_t first_kept) {
  return static_cast<double>(first_kept + static_cast<std::size_t>(peak_of(impulse) - impulse.begin())) * kDt;
}

// FEXT travels with the victim's signal and is kept from a little after the
// victim's start: it gains the leading zeros, the victim none.
TEST(load_aggressors, puts_a_fext_file_with_the_channels_ports_on_the_channels_time_grid) {
  link_channel victim = touchstone_victim(kThru);
  const link_channel alone = victim;
  std::vector<aggressor_channel> aggressors = load_aggressors({kFext}, victim, kDt);
  ASSERT_EQ(aggressors.size(), 1u);
  const aggressor_channel& fext = aggressors[0];
  channel_response expected = lone_coupling(kFext, *alone.response);
  ASSERT_GT(expected.first_kept, alone.response->first_kept);

  EXPECT_EQ(fext.name, kFext);
  EXPECT_EQ(victim.impulse, alone.impulse);
  EXPECT_EQ(victim.response->first_kept, alone.response->first_kept);
  EXPECT_EQ(fext.response.first_kept, victim.response->first_kept);
  std::vector<double> padded =
      with_leading_zeros(expected.first_kept - alone.response->first_kept, expected.impulse);
  EXPECT_EQ(fext.impulse, padded);
  EXPECT_EQ(fext.response.impulse, padded);
  EXPECT_EQ(peak_time(fext.impulse, victim.response->first_kept), expected.delay_s);
  // Far-end crosstalk of a cable lane: a few thousandths of the thru's peak, a little after it.
  double ratio = std::abs(*peak_of(fext.impulse)) / std::abs(*peak_of(victim.impulse));
  EXPECT_GT(ratio, 1e-3);
  EXPECT_LT(ratio, 1e-2);
  EXPECT_NEAR(expected.delay_s.value(), alone.response->delay_s.value(), 0.1e-9);
  ASSERT_EQ(fext.notes.size(), 1u);
  double start_ns = static_cast<double>(expected.first_kept - alone.response->first_kept) * kDt * 1e9;
  char text[64];
  std::snprintf(text, sizeof text, "starting at %+.4g ns from", start_ns);
  EXPECT_NE(fext.notes[0].find("Aggressor " + kFext + ": ports 1,3 -> 2,4 (the channel's numbering), "),
            std::string::npos)
      << fext.notes[0];
  EXPECT_NE(fext.notes[0].find(text), std::string::npos) << fext.notes[0];
}

// NEXT comes from a transmitter at our receiver's end: it arrives long
// before the victim's signal, which gains leading zeros and keeps its peak time.
TEST(load_aggressors, starts_the_channel_earlier_for_a_next_file_that_arrives_before_it) {
  link_channel victim = touchstone_victim(kThru);
  const link_channel alone = victim;
  std::vector<aggressor_channel> aggressors = load_aggressors({kFext, kNext}, victim, kDt);
  ASSERT_EQ(aggressors.size(), 2u);
  channel_response next = lone_coupling(kNext, *alone.response);
  ASSERT_LT(next.first_kept, alone.response->first_kept);

  std::size_t zeros = alone.response->first_kept - next.first_kept;
  EXPECT_EQ(victim.response->first_kept, next.first_kept);
  EXPECT_EQ(victim.impulse, with_leading_zeros(zeros, alone.impulse));
  EXPECT_EQ(victim.response->impulse, victim.impulse);
  EXPECT_EQ(victim.response->delay_s, alone.response->delay_s);
  EXPECT_EQ(peak_time(victim.impulse, victim.response->first_kept), alone.response->delay_s);
  EXPECT_EQ(aggressors[1].impulse, next.impulse);
  channel_response fext = lone_coupling(kFext, *alone.response);
  EXPECT_EQ(aggressors[0].impulse, with_leading_zeros(fext.first_kept - next.first_kept, fext.impulse));
  for (const aggressor_channel& aggressor : aggressors)
    EXPECT_EQ(aggressor.response.first_kept, victim.response->first_kept) << aggressor.name;
  EXPECT_NE(aggressors[1].notes[0].find(" from the channel's kept start"), std::string::npos);
  EXPECT_NE(aggressors[1].notes[0].find("starting at -"), std::string::npos) << aggressors[1].notes[0];
}

// The shipped crosstalk files with the thru files' numbering, as the
// channels' README says: peaks of a few thousandths of the thru's,
// FEXT near the thru's own delay, NEXT well before it, all decayed in the span.
TEST(shipped_crosstalk, couples_a_few_thousandths_of_the_thru_with_the_thru_numbering) {
  struct table_row {
    std::string thru;
    std::string crosstalk;
    bool far_end;
  };
  for (const table_row& row : std::vector<table_row>{
           {kThru, kFext, true},
           {kThru, kNext, false},
           {TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_THRU.s4p", TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_FENG89.s4p",
            true},
       }) {
    link_channel victim = touchstone_victim(row.thru);
    double victim_delay = victim.response->delay_s.value();
    aggressor_channel crosstalk = load_aggressors({row.crosstalk}, victim, kDt).front();
    double ratio = std::abs(*peak_of(crosstalk.impulse)) / std::abs(*peak_of(victim.impulse));
    EXPECT_GT(ratio, 1e-3) << row.crosstalk;
    EXPECT_LT(ratio, 1e-2) << row.crosstalk;
    EXPECT_TRUE(crosstalk.response.decayed) << row.crosstalk;
    EXPECT_EQ(crosstalk.notes.size(), 1u) << row.crosstalk;
    double lead = victim_delay - crosstalk.response.delay_s.value();
    if (row.far_end)
      EXPECT_LT(std::abs(lead), 0.5e-9) << row.crosstalk;
    else
      EXPECT_GT(lead, 5e-9) << row.crosstalk;
  }
}

TEST(load_aggressors, without_any_leaves_the_channel_as_it_is) {
  link_channel victim = load_channel(std::nullopt, std::nullopt, kBitTime, kSamplesPerUi, kDt);
  const std::vector<double> impulse = victim.impulse;
  EXPECT_TRUE(load_aggressors({}, victim, kDt).empty());
  EXPECT_EQ(victim.impulse, impulse);
}

// A tiny 4-port whose only path is 1 -> 4 of gain 0.02 at 0 to 40 GHz:
// SDD21 with ports 1,3 -> 4,2 is +0.01, with 1,3 -> 2,4 it is -0.01.
std::string crosstalk_text() {
  std::string text = "# GHz S RI R 50\n";
  for (int ghz = 0; ghz <= 40; ++ghz) {
    text += std::to_string(ghz);
    for (int row = 1; row <= 4; ++row)
      for (int column = 1; column <= 4; ++column) text += row == 4 && column == 1 ? " 0.02 0" : " 0 0";
    text += "\n";
  }
  return text;
}

// A path may hold ':'; only four numbers after the last one are ports.
TEST(load_aggressors, reads_ports_after_the_last_colon_only_when_they_are_four_numbers) {
  std::filesystem::path folder = std::filesystem::temp_directory_path() / "tapline_aggressor_test:x";
  std::filesystem::create_directories(folder);
  std::string path = (folder / "lane:2.s4p").string();
  std::ofstream(path) << crosstalk_text();
  link_channel victim = touchstone_victim(kThru);
  struct table_row {
    std::string given;
    std::string ports;
    double sign;
  };
  for (const table_row& row : {table_row{path, "ports 1,3 -> 2,4 (the channel's numbering)", -1.0},
                               table_row{path + ":1,3,4,2", "ports 1,3 -> 4,2 (given)", 1.0}}) {
    std::vector<aggressor_channel> aggressors = load_aggressors({row.given}, victim, kDt);
    EXPECT_EQ(aggressors[0].name, path);
    EXPECT_EQ(aggressors[0].notes[0].find("Aggressor " + path + ": " + row.ports + ", "), 0u)
        << aggressors[0].notes[0];
    const channel_transfer& transfer = aggressors[0].response.transfer;
    EXPECT_EQ(transfer.h.front(), std::complex<double>(0.01 * row.sign, 0.0));
  }
  std::filesystem::remove_all(folder);
}

TEST(load_aggressors, refuses_what_it_cannot_place) {
  const std::string two_port =
      (std::filesystem::temp_directory_path() / "tapline_aggressor_lane.s2p").string();
  std::ofstream(two_port) << "# GHz S RI R 50\n0 0.01 0 0.5 0 0.5 0 0.01 0\n40 0.01 0 0.5 0 0.5 0 0.01 0\n";
  struct table_row {
    std::optional<std::string> channel;
    std::string given;
    exit_code code;
    std::string message;
  };
  for (
      const table_row& row : std::vector<table_row>{
          {std::nullopt, kFext, exit_code::bad_command_line,
           "--aggressor needs a Touchstone channel (--channel FILE.s4p)"},
          {kThru + "+" + kThru, kFext, exit_code::bad_command_line,
           "--aggressor '" + kFext + "' needs its ports (FILE:TXP,TXN,RXP,RXN) against a cascaded channel"},
          {kThru, kFext + ":1,1,2,4", exit_code::bad_command_line, "--ports names port 1 twice in '1,1,2,4'"},
          {kThru, kFext + ":1,3,2,9", exit_code::bad_input,
           "--ports 1,3 -> 2,9: '" + kFext + "' has 4 ports"},
          {kThru, kFext + ":1,3,2", exit_code::bad_input,
           "cannot open '" + kFext + ":1,3,2': No such file or directory"},
          {kThru, two_port, exit_code::bad_input,
           "--aggressor '" + two_port +
               "': an aggressor without ports of its own takes the channel's numbering 1,3 -> 2,4, which its "
               "2 ports do not have; give its ports (FILE:TXP,TXN,RXP,RXN) or a 4-port file"},
          // No thru is detected inside a crosstalk file for a 2-port's S21.
          {two_port, kFext, exit_code::bad_input,
           "--aggressor '" + kFext +
               "': an aggressor without ports of its own takes the channel's numbering (S21 of a 2-port), "
               "which does not fit its 4 ports; give its ports (FILE:TXP,TXN,RXP,RXN)"},
      }) {
    link_channel victim = row.channel
                              ? touchstone_victim(*row.channel)
                              : load_channel(std::nullopt, std::nullopt, kBitTime, kSamplesPerUi, kDt);
    expect_error([&] { load_aggressors({row.given}, victim, kDt); }, row.code, row.message);
  }
  std::filesystem::remove(two_port);
}

}  // namespace
}  // namespace tapline::host
