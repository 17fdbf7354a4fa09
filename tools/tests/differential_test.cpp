#include "tools/host/signals/differential.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

#include "tools/host/base/host_error.h"
#include "tools/host/signals/cascade.h"
#include "tools/host/signals/passivity.h"
#include "tools/tests/expect_error.h"

namespace tapline::host {
namespace {

TEST(port_map_text, reads_four_different_ports) {
  port_map ports = parse_port_map("1,3,2,4");
  EXPECT_EQ(ports.tx_p, 1);
  EXPECT_EQ(ports.tx_n, 3);
  EXPECT_EQ(ports.rx_p, 2);
  EXPECT_EQ(ports.rx_n, 4);
}

TEST(port_map_text, refuses_anything_else_as_a_command_line_error) {
  for (const char* text : {"", "1,2,3", "1,2,3,4,", "1,2,3,4,5", "a,b,c,d", "0,1,2,3", "1;2;3;4", "1,2,3,-4"})
    expect_error([&] { parse_port_map(text); }, exit_code::bad_command_line,
                 "--ports wants four port numbers TXP,TXN,RXP,RXN, got '" + std::string(text) + "'");
  expect_error([] { parse_port_map("1,2,2,4"); }, exit_code::bad_command_line,
               "--ports names port 2 twice in '1,2,2,4'");
}

// A file whose S_ij is i j^2 + j i^2 j, so that each term of SDD21 shows:
// SDD21 = ((rp - rn)(tp^2 - tn^2) + j (rp^2 - rn^2)(tp - tn)) / 2.
touchstone_data numbered_ports(int ports) {
  touchstone_data data{
      ports, {1e9, 2e9}, {}, std::vector<double>(static_cast<std::size_t>(ports), 50.0), "ch.snp"};
  for (std::size_t f = 0; f < data.hz.size(); ++f)
    for (int i = 1; i <= ports; ++i)
      for (int j = 1; j <= ports; ++j) data.s.emplace_back(i * j * j, i * i * j);
  return data;
}

TEST(differential_transfer, takes_the_given_ports) {
  channel_transfer channel = differential_transfer(numbered_ports(6), parse_port_map("5,1,2,6"));
  EXPECT_EQ(channel.h[1], std::complex<double>(-48.0, -64.0));  // ((2-6)(25-1), (4-36)(5-1)) / 2
  EXPECT_EQ(channel.description, "ports 5,1 -> 2,6 (given)");
  channel = differential_transfer(numbered_ports(4), parse_port_map("2,4,1,3"));
  EXPECT_EQ(channel.h[0], std::complex<double>(12.0, 8.0));  // ((1-3)(4-16), (1-9)(2-4)) / 2
}

TEST(differential_transfer, refuses_ports_the_file_lacks_and_guesses_only_for_four_ports) {
  expect_error([] { differential_transfer(numbered_ports(4), parse_port_map("1,3,2,5")); },
               exit_code::bad_input, "--ports 1,3 -> 2,5: 'ch.snp' has 4 ports");
  expect_error([] { differential_transfer(numbered_ports(1), parse_port_map("1,2,3,4")); },
               exit_code::bad_input, "--ports 1,2 -> 3,4: 'ch.snp' has 1 port");
  expect_error([] { differential_transfer(numbered_ports(6), std::nullopt); }, exit_code::bad_input,
               "'ch.snp' has 6 ports: say which carry the pair with --ports TXP,TXN,RXP,RXN");
  // Both numberings are thrus of |SDD21| 1, with equal thru strengths.
  touchstone_data even = numbered_ports(4);
  for (std::size_t i = 0; i < even.s.size(); ++i) {
    std::size_t ij = i % 16 / 4 * 10 + i % 4 + 11;                // S_ij's ij
    bool opposed = ij == 23 || ij == 32 || ij == 14 || ij == 41;  // the rest are 0.5
    even.s[i] = opposed ? -0.5 : 0.5;
  }
  expect_error([&] { differential_transfer(even, std::nullopt); }, exit_code::bad_input,
               "cannot tell the thru ports of 'ch.snp' (|S21|+|S43| equals |S31|+|S42| at the lowest "
               "frequencies); give --ports TXP,TXN,RXP,RXN");
}

// Without --ports a numbering is a thru only when it passes more than half
// the signal at the lowest frequencies: the shipped crosstalk files have none.
TEST(differential_transfer, finds_no_thru_in_a_crosstalk_file) {
  for (const char* name : {"/CA_19p75dB_fext1.s4p", "/CA_19p75dB_next1.s4p", "/DPO_4in_Meg7_FENG89.s4p"}) {
    std::string path = TAPLINE_CHANNELS_DIR + std::string(name);
    expect_error(
        [&] { differential_transfer(read_touchstone(path), std::nullopt); }, exit_code::bad_input,
        "'" + path +
            "' has no thru: |SDD21| at its lowest frequencies is at most 0.5 for ports 1,3 -> 2,4 and "
            "for 1,2 -> 3,4 (a crosstalk file?); give --ports TXP,TXN,RXP,RXN");
  }
}

// The shipped backplane's 1,2 -> 3,4 pair passes 0.0033 at DC: a coupling, named in a warning.
TEST(channel_text_transfer, warns_of_given_ports_that_pass_almost_nothing) {
  const std::string path = TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_THRU.s4p";
  channel_transfer coupling = channel_text_transfer(path, parse_port_map("1,2,3,4"));
  EXPECT_EQ(coupling.warnings, std::vector<std::string>{"ports 1,2 -> 3,4 of '" + path +
                                                        "' pass 0.0033 at 0 Hz, below 0.1: is that the thru? "
                                                        "(--ports TXP,TXN,RXP,RXN)"});
  EXPECT_EQ(channel_text_transfer(path, parse_port_map("1,3,2,4")).warnings, std::vector<std::string>{});
}

// A 2-port of S = [[r, t], [t, r]] has the singular values |t + r| and |t - r|.
touchstone_data two_port(const std::vector<std::pair<double, double>>& reflection_and_transmission) {
  touchstone_data data{2, {}, {}, {50.0, 50.0}, "net.s2p"};
  for (auto [r, t] : reflection_and_transmission) {
    data.hz.push_back(1e9 * static_cast<double>(data.hz.size()));
    data.s.insert(data.s.end(), {r, t, t, r});
  }
  return data;
}

TEST(network_passivity, is_the_largest_singular_value_and_where) {
  struct table_row {
    std::vector<std::pair<double, double>> points;
    double largest, at_hz;
    bool warned;
  };
  for (const table_row& row : std::vector<table_row>{
           {{{0.1, 0.9}, {0.2, 0.7}, {0.3, 0.5}}, 1.0, 0.0, false},
           {{{0.0, 0.9}, {0.1, 0.91}, {0.0, 0.5}}, 1.01, 1e9, true},
           {{{0.0, 0.9}, {-0.0005, 1.0}, {0.0, 0.5}}, 1.0005, 1e9, false},
       }) {
    passivity_figure figure = network_passivity(two_port(row.points));
    EXPECT_NEAR(figure.max_singular_value, row.largest, 1e-12);
    EXPECT_EQ(figure.at_hz, row.at_hz);
    EXPECT_EQ(passivity_warning(figure, "net.s2p").empty(), !row.warned)
        << passivity_warning(figure, "net.s2p");
  }
  EXPECT_EQ(passivity_warning({1.01, 1e9}, "net.s2p"),
            "'net.s2p' is not passive: the largest singular value of its S matrix is 1.01 at 1 GHz (above "
            "1 + 1e-3), so the channel adds energy");
}

// The shipped cable reads 1.0005 at DC, inside the tolerance.
TEST(network_passivity, of_the_shipped_cable_is_within_the_tolerance) {
  const std::string path = TAPLINE_CHANNELS_DIR "/CA_19p75dB_thru.s4p";
  channel_transfer channel = channel_text_transfer(path, std::nullopt);
  ASSERT_TRUE(channel.passivity.has_value());
  EXPECT_NEAR(channel.passivity->max_singular_value, 1.0005, 1e-4);
  EXPECT_EQ(channel.passivity->at_hz, 0.0);
  EXPECT_EQ(channel.warnings, std::vector<std::string>{});
}

// The figure as an eigen-solve at every frequency finds it, first frequency on a tie.
passivity_figure solved_everywhere(const touchstone_data& data) {
  passivity_figure figure;
  for (std::size_t f = 0; f < data.hz.size(); ++f) {
    double largest = largest_singular_value(data, f);
    if (largest > figure.max_singular_value) figure = {largest, data.hz[f]};
  }
  return figure;
}

void expect_bound_decides_as_the_solve(const touchstone_data& data) {
  for (std::size_t f = 0; f < data.hz.size(); ++f)
    EXPECT_GE(singular_value_bound(data, f), largest_singular_value(data, f)) << data.path << " at " << f;
  passivity_figure figure = network_passivity(data), solved = solved_everywhere(data);
  EXPECT_EQ(figure.max_singular_value, solved.max_singular_value) << data.path;
  EXPECT_EQ(figure.at_hz, solved.at_hz) << data.path;
}

// 2-ports of any S, one matrix (S11, S12, S21, S22) per frequency.
touchstone_data network_of(const std::vector<std::array<std::complex<double>, 4>>& matrices) {
  touchstone_data data{2, {}, {}, {50.0, 50.0}, "net.s2p"};
  for (const auto& matrix : matrices) {
    data.hz.push_back(1e9 * static_cast<double>(data.hz.size()));
    data.s.insert(data.s.end(), matrix.begin(), matrix.end());
  }
  return data;
}

// At the edge of passivity (unitary S, a hair above and below it), ties,
// the largest where the bound is not, values whose products underflow.
TEST(network_passivity, skips_the_solve_only_where_the_bound_decides_the_same) {
  using c = std::complex<double>;
  const double above = std::nextafter(1.0, 2.0), below = std::nextafter(1.0, 0.0);
  const c turn = std::polar(1.0, 0.3);
  const std::array<c, 4> unitary{0.0, turn, turn, 0.0};
  const std::array<c, 4> loose{c(0.5, 0.2), c(-0.3, 0.4), c(0.1, -0.6), c(0.2, 0.3)};
  const std::array<c, 4> tiny{c(1e-170, 0.0), c(0.0, 3e-171), c(2e-171, 1e-171), 0.0};
  for (const auto& matrices : std::vector<std::vector<std::array<c, 4>>>{
           {unitary, {0.0, turn * above, turn, 0.0}, {0.0, turn * below, turn, 0.0}},
           {{0.0, turn * below, turn, 0.0}, unitary, unitary},
           {loose, {c(0.6), 0.0, 0.0, c(0.6)}, loose},
           // S^H S = [[0.6, 0.2], [0.2, 0.1]]: largest 0.8187, bound 0.8944.
           {{std::sqrt(0.6), 0.2 / std::sqrt(0.6), 0.0, std::sqrt(0.1 - 0.04 / 0.6)},
            {c(0.85), 0.0, 0.0, 0.0},
            {c(0.5), 0.0, 0.0, 0.0}},
           {tiny, {0.0, 0.0, 0.0, 0.0}, tiny},
           {{0.0, 0.0, 0.0, 0.0}},
       })
    expect_bound_decides_as_the_solve(network_of(matrices));
  for (const char* file : {"/DPO_4in_Meg7_THRU.s4p", "/CA_19p75dB_thru.s4p", "/CA_19p75dB_fext1.s4p"})
    expect_bound_decides_as_the_solve(read_touchstone(TAPLINE_CHANNELS_DIR + std::string(file)));
}

TEST(insertion_loss, interpolates_the_magnitude_between_file_frequencies) {
  channel_transfer channel{{1e9, 2e9}, {{0.0, 1.0}, {-0.5, 0.0}}, std::nullopt, "", "ch.s2p", {}, {}, {}, {}};
  EXPECT_NEAR(insertion_loss_db(channel, 1.5e9), -20.0 * std::log10(0.75), 1e-12);
  EXPECT_NEAR(insertion_loss_db(channel, 2e9), -20.0 * std::log10(0.5), 1e-12);
  EXPECT_NEAR(insertion_loss_db(channel, 0.2e9), 0.0, 1e-12);  // the first frequency's below it
  EXPECT_EQ(dc_gain(channel), 1.0);
  expect_error([&] { insertion_loss_db(channel, 2.5e9); }, exit_code::bad_input,
               "'ch.s2p' has no insertion loss at 2.5e+09 Hz, above its last frequency 2e+09 Hz");
}

}  // namespace
}  // namespace tapline::host
