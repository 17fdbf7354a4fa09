#include "tools/host/signals/differential.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tools/host/base/host_error.h"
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
  touchstone_data data{ports, {1e9, 2e9}, {}, 50.0, "ch.snp"};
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

TEST(insertion_loss, interpolates_the_magnitude_between_file_frequencies) {
  channel_transfer channel{{1e9, 2e9}, {{0.0, 1.0}, {-0.5, 0.0}}, std::nullopt, "", "ch.s2p", {}, {}};
  EXPECT_NEAR(insertion_loss_db(channel, 1.5e9), -20.0 * std::log10(0.75), 1e-12);
  EXPECT_NEAR(insertion_loss_db(channel, 2e9), -20.0 * std::log10(0.5), 1e-12);
  EXPECT_NEAR(insertion_loss_db(channel, 0.2e9), 0.0, 1e-12);  // the first frequency's below it
  EXPECT_EQ(dc_gain(channel), 1.0);
  expect_error([&] { insertion_loss_db(channel, 2.5e9); }, exit_code::bad_input,
               "'ch.s2p' has no insertion loss at 2.5e+09 Hz, above its last frequency 2e+09 Hz");
}

}  // namespace
}  // namespace tapline::host
