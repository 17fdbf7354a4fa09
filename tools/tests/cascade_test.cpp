#include "tools/host/signals/cascade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "tools/host/base/host_error.h"
#include "tools/tests/expect_error.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;
using complex = std::complex<double>;
// S_ij (1-based) at a frequency.
using network = std::function<complex(double hz, int i, int j)>;

// Writes a Touchstone 1.x file (# Hz S RI R 50) of the network at the
// frequencies, into the test's own folder.
std::string touchstone_file(const std::string& name, int ports, const std::vector<double>& hz,
                            const network& s) {
  fs::path folder = fs::temp_directory_path() / "tapline_cascade_test";
  fs::create_directories(folder);
  std::string path = (folder / name).string();
  std::ofstream file(path);
  file.precision(17);
  file << "! made by cascade_test\n# Hz S RI R 50\n";
  for (double f : hz) {
    file << f;
    // 1.x order: row by row, except a 2-port's S11 S21 S12 S22.
    for (int i = 1; i <= ports; ++i)
      for (int j = 1; j <= ports; ++j) {
        complex value = ports == 2 ? s(f, j, i) : s(f, i, j);
        file << ' ' << value.real() << ' ' << value.imag();
      }
    file << '\n';
  }
  return path;
}

std::vector<double> steps(double first, double last, double step) {
  std::vector<double> hz;
  for (double f = first; f <= last * (1 + 1e-12); f += step) hz.push_back(f);
  return hz;
}

complex delay(double hz, double seconds) { return std::polar(1.0, -2.0 * std::numbers::pi * hz * seconds); }

// A matched differential delay line numbered 1->2 and 3->4 thru.
network delay_line(double seconds) {
  return [seconds](double hz, int i, int j) {
    bool thru = (i + j == 3) || (i + j == 7);
    return thru ? delay(hz, seconds) : complex(0.0);
  };
}

// A lossy, reflecting, coupled 4-port numbered 1->3 and 2->4 thru, reciprocal.
complex lossy_element(double hz, int i, int j) {
  int low = std::min(i, j), high = std::max(i, j);
  double g = hz / 1e9;
  bool thru = high - low == 2;
  double magnitude = thru ? std::exp(-0.08 * g) : 0.02 * (low + high) / (1.0 + 0.1 * g);
  return std::polar(magnitude, -0.7 * g * (thru ? 1.0 : 0.3 * low) - 0.1 * high);
}

// A reflecting 2-port: S11 = 0.2 e^{-j g}, S22 = 0.3 e^{-j 2g}, S21 = S12 = 0.8 e^{-j 3g}.
complex two_port_element(double hz, int i, int j) {
  double g = hz / 1e9;
  if (i == j) return i == 1 ? std::polar(0.2, -g) : std::polar(0.3, -2.0 * g);
  return std::polar(0.8, -3.0 * g);
}

TEST(cascade, with_an_ideal_through_equals_the_other_file) {
  std::vector<double> hz = steps(1e8, 2e10, 1e8);
  std::string part = touchstone_file("lossy.s4p", 4, hz, lossy_element);
  std::string through = touchstone_file("through.s4p", 4, hz, delay_line(0.0));
  channel_transfer alone = channel_text_transfer(part, std::nullopt);
  for (const std::string& text : {part + "+" + through, through + "+" + part}) {
    channel_transfer chained = channel_text_transfer(text, std::nullopt);
    ASSERT_EQ(chained.hz, alone.hz) << text;
    for (std::size_t f = 0; f < hz.size(); ++f) EXPECT_LT(std::abs(chained.h[f] - alone.h[f]), 1e-12) << text;
  }
}

TEST(cascade, of_matched_delay_lines_adds_their_delays_on_the_union_grid) {
  // Offset grids: the union holds both files' frequencies inside 1..10 GHz.
  std::string short_line = touchstone_file("short.s4p", 4, steps(0.0, 1e10, 1e8), delay_line(40e-12));
  std::string long_line = touchstone_file("long.s4p", 4, steps(1e9, 1.5e10, 2.5e7), delay_line(110e-12));
  channel_transfer chained = channel_text_transfer(short_line + "+" + long_line, std::nullopt);
  EXPECT_EQ(chained.hz.size(), steps(1e9, 1e10, 2.5e7).size());
  EXPECT_EQ(chained.hz.front(), 1e9);
  EXPECT_EQ(chained.hz.back(), 1e10);
  for (std::size_t f = 0; f < chained.hz.size(); ++f)
    EXPECT_LT(std::abs(chained.h[f] - delay(chained.hz[f], 150e-12)), 1e-9) << chained.hz[f];
}

TEST(cascade, of_a_two_port_with_itself_follows_the_chain_formula) {
  std::vector<double> hz = steps(1e8, 1e10, 1e8);
  std::string part = touchstone_file("pair.s2p", 2, hz, two_port_element);
  channel_transfer chained = channel_text_transfer(part + "+" + part, std::nullopt);
  for (std::size_t f = 0; f < hz.size(); ++f) {
    complex s21 = two_port_element(hz[f], 2, 1), s11 = two_port_element(hz[f], 1, 1);
    complex s22 = two_port_element(hz[f], 2, 2);
    complex expected = s21 * s21 / (1.0 - s22 * s11);
    EXPECT_LT(std::abs(chained.h[f] - expected), 1e-12) << hz[f];
  }
}

TEST(cascade, takes_each_parts_own_ports) {
  std::vector<double> hz = steps(1e8, 1e10, 1e8);
  std::string part = touchstone_file("crossed.s4p", 4, hz, lossy_element);
  // The detected numbering given explicitly is the same cascade.
  channel_transfer forward = channel_text_transfer(part + ":1,2,3,4+" + part, std::nullopt);
  channel_transfer detected = channel_text_transfer(part + "+" + part, std::nullopt);
  for (std::size_t f = 0; f < hz.size(); ++f) EXPECT_LT(std::abs(forward.h[f] - detected.h[f]), 1e-12);
  channel_transfer given = channel_text_transfer(part + ":1,2,3,4", std::nullopt);
  EXPECT_EQ(given.description, "ports 1,2 -> 3,4 (given)");
}

TEST(cascade, refuses_parts_that_do_not_fit_in_one_line) {
  std::string low = touchstone_file("low.s4p", 4, steps(1e8, 1e9, 1e8), delay_line(0.0));
  std::string high = touchstone_file("high.s4p", 4, steps(2e9, 3e9, 1e8), delay_line(0.0));
  std::string pair = touchstone_file("two.s2p", 2, steps(1e8, 1e9, 1e8), two_port_element);
  // No transmission at 5e8 Hz: S21 = S43 = 0 there.
  std::string cut = touchstone_file("cut.s4p", 4, steps(1e8, 1e9, 1e8), [](double hz, int i, int j) {
    return hz == 5e8 ? complex(0.0) : delay_line(0.0)(hz, i, j);
  });
  expect_error([&] { channel_text_transfer(low + "+" + high, std::nullopt); }, exit_code::bad_input,
               "'" + high + "' starts at 2e+09 Hz, not below the last frequency 1e+09 Hz of '" + low +
                   "': their frequency ranges do not overlap");
  expect_error([&] { channel_text_transfer(low + "+" + pair, std::nullopt); }, exit_code::bad_input,
               "'" + pair + "' is a 2-port network and '" + low +
                   "' a 4-port one: a cascade joins parts with the same number of ports");
  expect_error(
      [&] { channel_text_transfer(low + "+" + cut, std::nullopt); }, exit_code::bad_input,
      "'" + cut +
          "' has no transmission at 5e+08 Hz (its transfer matrix is singular): it cannot be cascaded");
}

}  // namespace
}  // namespace tapline::host
