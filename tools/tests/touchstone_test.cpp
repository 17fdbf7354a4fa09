#include "tools/host/signals/touchstone.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <utility>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/signals/differential.h"
#include "tools/host/signals/reference_impedance.h"

namespace tapline::host {
namespace {

constexpr std::array kHz{1e8, 2.5e8, 1e9};

// The bits of the double from_chars reads of the whole text, if it does.
std::optional<std::uint64_t> from_chars_bits(const std::string& text) {
  double value = 0.0;
  auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return std::bit_cast<std::uint64_t>(value);
}

std::optional<std::uint64_t> read_double_bits(const std::string& text) {
  std::optional<double> value = read_double(text);
  if (!value) return std::nullopt;
  return std::bit_cast<std::uint64_t>(*value);
}

// The reader's numbers: short decimals by the exact fast path, the rest by
// from_chars; either way from_chars's double, bit for bit.
TEST(short_decimal, reads_the_double_from_chars_reads) {
  struct table_row {
    std::string text;
    bool fast;
  };
  for (const table_row& row : std::vector<table_row>{{"0.970285009", true},
                                                     {"-0", true},
                                                     {"-0.0e5", true},
                                                     {"180", true},
                                                     {"9007199254740992", true},
                                                     {"9007199254740993", false},
                                                     {"1e22", true},
                                                     {"1e23", false},
                                                     {"1.5E-21", true},
                                                     {"1.5E-22", false},
                                                     {"0.1", true},
                                                     {"1234567890123456789e-3", false},
                                                     {"0.0000000000000000000012", false},
                                                     {"5.", false},
                                                     {".5", false},
                                                     {"1e", false},
                                                     {"1e+", false},
                                                     {"1e0005", false},
                                                     {"4.9406564584124654e-324", false},
                                                     {"1.7976931348623157e308", false}}) {
    double fast = 0.0;
    const char* end = row.text.data() + row.text.size();
    bool taken = read_short_decimal(row.text.data(), end, fast) == end;
    EXPECT_EQ(taken, row.fast) << row.text;
    if (taken) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), from_chars_bits(row.text)) << row.text;
    }
    EXPECT_EQ(read_double_bits(row.text), from_chars_bits(row.text)) << row.text;
  }
  // Decimals as files write them: up to 19 digits, the point anywhere, exponents round the fast path's edge.
  std::mt19937_64 random(22);
  for (int n = 0; n < 100000; ++n) {
    std::string text = random() % 2 ? "-" : "";
    int digits = 1 + static_cast<int>(random() % 19);
    int point = static_cast<int>(random() % static_cast<std::uint64_t>(digits));
    for (int d = 0; d < digits; ++d) {
      text += static_cast<char>('0' + random() % 10);
      if (d == point && d + 1 < digits) text += '.';
    }
    if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    ASSERT_TRUE(from_chars_bits(text).has_value()) << text;
    ASSERT_EQ(read_double_bits(text), from_chars_bits(text)) << text;
  }
}

// A known differential 4-port, numbered 1->2 and 3->4 thru: strong thru
// paths of nearly one phase (|SDD21| above 0.5, as a thru's is), weak
// distinct couplings elsewhere. Without reciprocity S_ij and S_ji differ,
// so that a swapped order shows.
std::complex<double> known_s(int i, int j, std::size_t f, bool reciprocal) {
  bool thru = i != j && (i + j == 3 || i + j == 7);
  bool second_pair = thru && i + j == 7;
  double magnitude = thru ? 0.95 - 0.05 * static_cast<double>(f) - (second_pair ? 0.02 : 0.0)
                          : 0.01 * (std::min(i, j) + 2 * std::max(i, j));
  double radians = -0.3 * static_cast<double>((f + 1) * (thru ? 3 : i + j)) - (second_pair ? 0.1 : 0.0);
  if (!reciprocal && i > j) {
    magnitude *= 0.7;
    radians += 0.4;
  }
  return std::polar(magnitude, radians);
}

std::complex<double> expected_sdd21(std::size_t f, bool reciprocal) {
  return 0.5 * (known_s(2, 1, f, reciprocal) - known_s(2, 3, f, reciprocal) - known_s(4, 1, f, reciprocal) +
                known_s(4, 3, f, reciprocal));
}

enum class value_format { ma, db, ri };

struct file_case {
  std::string name;
  int version;              // 1 or 2
  std::string option_line;  // written as it is; empty for none
  double hz_per_unit;
  value_format format;
  int ports;            // 2: S21 is the 4-port's SDD21
  bool crossed;         // 4-port numbered 1->3 and 2->4 thru
  std::string matrix;   // 2.0: Full, Lower or Upper
  std::string header;   // 2.0: more keyword lines before [Network Data]
  std::string trailer;  // after the network data
  bool odd_breaks;      // every number on a line of its own, with comments around
};
// gtest would print the case's bytes, padding included; its name says enough.
void PrintTo(const file_case& c, std::ostream* out) { *out << c.name; }

std::complex<double> file_s(const file_case& c, int i, int j, std::size_t f) {
  bool reciprocal = c.matrix == "Lower" || c.matrix == "Upper";
  if (c.ports == 2) {
    if (i == 2 && j == 1) return expected_sdd21(f, reciprocal);
    return known_s(i, j, f, reciprocal);
  }
  // Renumbering 1->3 / 2->4 swaps the port numbers 2 and 3.
  auto physical = [&](int port) { return c.crossed && (port == 2 || port == 3) ? 5 - port : port; };
  return known_s(physical(i), physical(j), f, reciprocal);
}

// The pairs of one frequency in the order the Touchstone format lists them.
std::vector<std::pair<int, int>> pair_order(const file_case& c) {
  if (c.ports == 2 && c.matrix == "Full") {
    if (c.version == 1 || c.header.find("21_12") != std::string::npos)
      return {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    return {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
  }
  std::vector<std::pair<int, int>> order;
  for (int i = 1; i <= c.ports; ++i)
    for (int j = 1; j <= c.ports; ++j)
      if ((c.matrix != "Lower" || j <= i) && (c.matrix != "Upper" || j >= i)) order.emplace_back(i, j);
  return order;
}

std::string number(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

std::pair<double, double> written_pair(value_format format, std::complex<double> value) {
  double degrees = std::arg(value) * 180.0 / std::numbers::pi;
  if (format == value_format::ri) return {value.real(), value.imag()};
  if (format == value_format::db) return {20.0 * std::log10(std::abs(value)), degrees};
  return {std::abs(value), degrees};
}

std::string network_data(const file_case& c) {
  std::string text;
  std::vector<std::pair<int, int>> order = pair_order(c);
  for (std::size_t f = 0; f < kHz.size(); ++f) {
    text += number(kHz[f] / c.hz_per_unit);
    for (std::size_t p = 0; p < order.size(); ++p) {
      auto [first, second] = written_pair(c.format, file_s(c, order[p].first, order[p].second, f));
      if (c.odd_breaks) {
        text += " ! the frequency or a value\n\n! a comment line\n" + number(first) + "!no blank before\n" +
                number(second);
      } else {
        // Rows of four pairs, as 1.x writers lay out more than two ports.
        bool new_line = c.ports > 2 && p > 0 && p % 4 == 0;
        text += (new_line ? "\n" : " ") + number(first) + " " + number(second);
      }
    }
    text += "\n";
  }
  return text;
}

std::string file_text(const file_case& c) {
  std::string text = "! made by the test\n";
  if (c.version == 2) text += "[Version] 2.0\n";
  if (!c.option_line.empty()) text += c.option_line + "\n";
  if (c.version == 2)
    text += "[Number of Ports] " + std::to_string(c.ports) + "\n[Number of Frequencies] 3\n" + c.header +
            "[Matrix Format] " + c.matrix + "\n[Network Data]\n";
  return text + network_data(c) + c.trailer;
}

class touchstone_file : public testing::TestWithParam<file_case> {};

TEST_P(touchstone_file, gives_the_known_differential_channel) {
  const file_case& c = GetParam();
  touchstone_data data = read_touchstone_text(file_text(c), c.name);
  ASSERT_EQ(data.ports, c.ports);
  EXPECT_EQ(data.path, c.name);
  channel_transfer channel = differential_transfer(data, std::nullopt);
  ASSERT_EQ(channel.hz.size(), kHz.size());
  bool reciprocal = c.matrix == "Lower" || c.matrix == "Upper";
  for (std::size_t f = 0; f < kHz.size(); ++f) {
    EXPECT_NEAR(channel.hz[f], kHz[f], 1e-15 * kHz[f]);
    EXPECT_NEAR(std::abs(channel.h[f] - expected_sdd21(f, reciprocal)), 0.0, 1e-13) << "frequency " << f;
  }
  const char* description = c.ports == 2 ? "S21 of a 2-port (1 -> 2)"
                            : c.crossed  ? "ports 1,2 -> 3,4 (1->3 and 2->4 thru, detected)"
                                         : "ports 1,3 -> 2,4 (1->2 and 3->4 thru, detected)";
  EXPECT_EQ(channel.description, description);
}

// Read from a file, the reader streams the numbers into arrays sized by a
// first pass: the same data, each array allocated once at its size.
TEST_P(touchstone_file, reads_the_same_from_a_file_into_arrays_of_its_size) {
  const file_case& c = GetParam();
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("tapline_touchstone_" + std::to_string(getpid()) + "_" + c.name);
  std::ofstream(path, std::ios::binary) << file_text(c);
  touchstone_data from_file = read_touchstone(path.string());
  std::filesystem::remove(path);
  touchstone_data from_text = read_touchstone_text(file_text(c), c.name);
  EXPECT_EQ(from_file.hz, from_text.hz);
  EXPECT_EQ(from_file.s, from_text.s);
  EXPECT_EQ(from_file.hz.capacity(), from_file.hz.size());
  EXPECT_EQ(from_file.s.capacity(), from_file.s.size());
}

// A byte-order mark before the option line or before [Version] is skipped.
TEST_P(touchstone_file, reads_the_same_after_a_byte_order_mark) {
  const file_case& c = GetParam();
  std::string text = file_text(c);
  text = text.substr(text.find('\n') + 1);  // the mark right before the file's first keyword or number
  touchstone_data marked = read_touchstone_text("\xEF\xBB\xBF" + text, c.name);
  touchstone_data plain = read_touchstone_text(text, c.name);
  EXPECT_EQ(marked.hz, plain.hz);
  EXPECT_EQ(marked.s, plain.s);
}

// Lines ended by CR alone, as old Mac software writes them, read the same.
TEST_P(touchstone_file, reads_the_same_with_lines_ended_by_cr) {
  const file_case& c = GetParam();
  std::string text = file_text(c);
  std::string cr_ended = text;
  std::replace(cr_ended.begin(), cr_ended.end(), '\n', '\r');
  touchstone_data cr = read_touchstone_text(cr_ended, c.name);
  touchstone_data lf = read_touchstone_text(text, c.name);
  EXPECT_EQ(cr.hz, lf.hz);
  EXPECT_EQ(cr.s, lf.s);
}

const std::string kReference4 = "[Reference] 50 50\n 50 50\n";
const std::string kNoise =
    "[Noise Data]\n1e9 1.5 0.5 30 0.2\n2e9 1.6 0.5 40 0.2\n[End]\nafter the end anything goes\n";

INSTANTIATE_TEST_SUITE_P(
    every_unit_and_format, touchstone_file,
    testing::Values(
        file_case{"a.s4p", 1, "# Hz S MA R 50", 1.0, value_format::ma, 4, false, "Full", "", "", false},
        file_case{"b.S4P", 1, "# GHz S RI R 50", 1e9, value_format::ri, 4, true, "Full", "", "", false},
        file_case{"c.s4p", 1, "# khz db s r 50", 1e3, value_format::db, 4, false, "Full", "", "", true},
        file_case{"d.s4p", 1, "", 1e9, value_format::ma, 4, true, "Full", "", "", true},
        file_case{"e.s2p", 1, "#MHz S DB R 50", 1e6, value_format::db, 2, false, "Full", "", "", false},
        file_case{"f.s2p", 1, "# R 50 RI Hz", 1.0, value_format::ri, 2, false, "Full", "", "", true},
        file_case{"g.ts", 2, "# MHz S MA R 50", 1e6, value_format::ma, 4, false, "Full", kReference4,
                  "[End]\n", false},
        file_case{"h.ts", 2, "# GHz S RI R 50", 1e9, value_format::ri, 4, true, "Lower", "", "[END]\n",
                  false},
        file_case{"i.ts", 2, "# kHz S DB R 50", 1e3, value_format::db, 4, false, "Upper", kReference4,
                  "[End]\n", true},
        file_case{"j.ts", 2, "# Hz S RI R 50", 1.0, value_format::ri, 2, false, "Full",
                  "[Two-Port Data Order] 12_21\n", "[End]\n", false},
        file_case{"k.s2p", 2, "# GHz S DB R 50", 1e9, value_format::db, 2, false, "Full",
                  "[Two-Port Data Order] 21_12\n[Number of Noise Frequencies] 2\n[Begin Information]\n"
                  "anything 1 2 3\n[End Information]\n",
                  kNoise, false}));

struct broken_case {
  std::string name;
  std::string text;
  std::string message;
};
void PrintTo(const broken_case& c, std::ostream* out) { *out << c.name; }

class broken_touchstone : public testing::TestWithParam<broken_case> {};

TEST_P(broken_touchstone, names_the_line_and_what_was_wrong) {
  const broken_case& c = GetParam();
  try {
    read_touchstone_text(c.text, c.name);
    FAIL() << "no error for " << c.text;
  } catch (const host_error& error) {
    EXPECT_EQ(error.code(), exit_code::bad_input);
    EXPECT_EQ(error.what(), c.message);
  }
}

// Lines of a 4-port 1.x file: the frequency, then rows of four pairs; pairs
// beyond 16 go at the end of the last row, or on a line of their own.
std::string four_port_frequency(const std::string& hz, int pairs, bool extra_line = false) {
  std::string text = hz;
  for (int p = 0; p < pairs; ++p)
    text +=
        (p % 4 == 0 && ((p > 0 && p < 16) || (p == 16 && extra_line)) ? "\n" : " ") + std::string("0.5 10");
  return text + "\n";
}

const std::string k2Header =
    "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n";
const std::string kRow = " 0.1 0 0.9 0 0.9 0 0.1 0\n";

INSTANTIATE_TEST_SUITE_P(
    table, broken_touchstone,
    testing::Values(
        broken_case{"ch.s2p", "# Hz S RI\n1e9" + kRow + "2e9 0.1 0 0.9 0\n",
                    "ch.s2p:3: expected 8 numbers for the frequency 2e+09 Hz, found 4"},
        broken_case{"ch.s4p",
                    "# Hz S MA R 50\n" + four_port_frequency("1e9", 15) + four_port_frequency("2e9", 16),
                    "ch.s4p:2: expected 32 numbers for the frequency 1e+09 Hz, found 30"},
        broken_case{"ch.s4p",
                    "# Hz S MA R 50\n" + four_port_frequency("1e9", 17) + four_port_frequency("2e9", 16),
                    "ch.s4p:2: expected 32 numbers for the frequency 1e+09 Hz, found 34"},
        broken_case{
            "ch.s4p",
            "# Hz S MA R 50\n" + four_port_frequency("1e9", 17, true) + four_port_frequency("2e9", 16),
            "ch.s4p:6: frequencies must increase: 0.5 Hz follows 1e+09 Hz"},
        broken_case{"ch.s2p",
                    "# Hz S RI\r1e9" + std::string(" 0.1 0 0.9 0 0.9 0 0.1 0\r") + "2e9 0.1 0 0.9 0\r",
                    "ch.s2p:3: expected 8 numbers for the frequency 2e+09 Hz, found 4"},
        broken_case{"ch.s2p", "# Hz S RI\n1e9 0.1 0 0.9 0 0.9 0 0.1 0 7 7\n2e9" + kRow,
                    "ch.s2p:2: expected 8 numbers for the frequency 1e+09 Hz, found 10"},
        broken_case{"ch.s2p", "# GHz Y MA R 50\n",
                    "ch.s2p:1: not S parameters (the option line says Y); "
                    "tapline reads only S parameters"},
        broken_case{"ch.s2p", "# THz S MA\n",
                    "ch.s2p:1: unknown option 'THz' (expected Hz, kHz, MHz, GHz, S, MA, DB, RI or R and the "
                    "reference ohms)"},
        broken_case{"ch.s2p", "# GHz S MA R\n",
                    "ch.s2p:1: R wants the reference resistance in ohms, a positive number, got ''"},
        broken_case{"ch.s2p", "# GHz S MA R 75 50 60\n1" + kRow,
                    "ch.s2p:1: R gives 3 resistances; a file of 2 ports wants one, or one per port"},
        broken_case{"ch.s2p", "1 0.1 0 0.9 x 0.9 0 0.1 0\n", "ch.s2p:1: 'x' is not a number"},
        broken_case{"ch.s2p", "1 0.1 0 0.9 nan 0.9 0 0.1 0\n", "ch.s2p:1: 'nan' is not a finite number"},
        broken_case{"ch.s2p", "-1" + kRow, "ch.s2p:1: the frequency -1e+09 Hz is negative"},
        broken_case{"ch.s2p", "1e300" + kRow, "ch.s2p:1: the frequency is too large to hold in Hz"},
        broken_case{"ch.s2p", "# DB\n1 0 0\n 7000 0 0 0 0 0\n", "ch.s2p:3: the pair 7000 0 is out of range"},
        // No channel gains tenfold: such values are a broken export.
        broken_case{"ch.s2p", "# GHz S MA R 50\n0 0 0 1 0 1 0 0 0\n10 0 0 1.4e200 0 1.4e200 0 0 0\n",
                    "ch.s2p:3: the pair 1.4e+200 0 has |S| = 1.4e+200, above 10; a channel's |S| is at most "
                    "about 1"},
        broken_case{"ch.s2p", "# Hz S RI\n1 0.1 0\n8 -8 0.1 0 0.1 0\n",
                    "ch.s2p:3: the pair 8 -8 has |S| = 11.31, above 10; a channel's |S| is at most about 1"},
        broken_case{
            "ch.s2p", "# Hz S DB\n1 -20 0 20.1 0 -1 0 -20 0\n",
            "ch.s2p:2: the pair 20.1 0 has |S| = 10.12, above 10; a channel's |S| is at most about 1"},
        broken_case{"ch.s2p", "# Hz S MA\n1 0.1 0 -11 0 0.9 0 0.1 0\n",
                    "ch.s2p:2: the pair -11 0 has |S| = 11, above 10; a channel's |S| is at most about 1"},
        broken_case{"ch.s2p", std::string("# GHz\n1 0.1 0 0.9 0 0.9\0 0 0.1 0\n", 33),
                    "ch.s2p:2: a zero byte: this is not a text file"},
        broken_case{"ch.ts",
                    k2Header + "[Number of Frequencies] 2\n[Network Data]\n1" + kRow + "! again\n1" + kRow,
                    "ch.ts:9: frequencies must increase: 1e+09 Hz follows 1e+09 Hz"},
        broken_case{"ch.s4p",
                    "# Hz S MA R 50\n" + four_port_frequency("2e9", 16) + four_port_frequency("1.5e9", 16),
                    "ch.s4p:6: frequencies must increase: 1.5e+09 Hz follows 2e+09 Hz"},
        // A 2-port 1.x file's frequencies that start again are its noise parameters.
        broken_case{
            "ch.s2p", "2" + kRow + "1.5" + kRow,
            "ch.s2p:2: a noise parameter line wants 5 numbers (frequency, NFmin, |Gamma opt|, its angle, "
            "Rn), found 9"},
        broken_case{
            "ch.s2p", "2" + kRow + "1 1.5 0.5 30 0.2\n3 1.5 0.5\n",
            "ch.s2p:3: a noise parameter line wants 5 numbers (frequency, NFmin, |Gamma opt|, its angle, "
            "Rn), found 3"},
        broken_case{"ch.s2p", "# R 75 -1\n1" + kRow,
                    "ch.s2p:1: R wants the reference resistance in ohms, a positive number, got '-1'"},
        broken_case{"ch.s2p", "! only comments\n", "ch.s2p: no network data"},
        broken_case{
            "ch.txt", "1" + kRow,
            "ch.txt: cannot tell the number of ports: a Touchstone 1.x file is named .sNp (.s2p, .s4p...)"
            " and a 2.0 file starts with [Version] 2.0"},
        broken_case{"ch.s2p", "[Number of Ports] 2\n",
                    "ch.s2p:1: keyword [Number of Ports] in a Touchstone 1.x file (a 2.0 file starts with "
                    "[Version] 2.0)"},
        broken_case{"ch.ts", "# GHz\n[Version] 2.0\n", "ch.ts:2: [Version] must come first"},
        broken_case{"ch.ts", "[Version] 3.0\n",
                    "ch.ts:1: unsupported Touchstone version '3.0' (tapline reads 1.x, 2.0 and 2.1)"},
        broken_case{"ch.ts", k2Header + "[Number of Frequencies] 2\n[Network Data]\n1" + kRow + "[End]\n",
                    "ch.ts:5: [Number of Frequencies] is 2, the network data has 1 frequencies"},
        broken_case{"ch.ts", k2Header + "[Colour] blue\n", "ch.ts:5: unknown keyword [Colour]"},
        broken_case{
            "ch.ts", k2Header + "[Mixed-Mode Order] D2,1 D1,1\n",
            "ch.ts:5: [Mixed-Mode Order] entry 'D1,1' is not Dp,n, Cp,n or Sp (the modes of ports p and "
            "n, or port p alone)"},
        broken_case{"ch.ts", k2Header + "[Mixed-Mode Order] D1,2\n",
                    "ch.ts:5: [Mixed-Mode Order] wants 2 entries, found 1"},
        broken_case{"ch.ts", k2Header + "[Mixed-Mode Order] D1,2 S1\n",
                    "ch.ts:5: [Mixed-Mode Order] gives one mode of ports 1,2 without the other"},
        broken_case{"ch.ts", k2Header + "[Mixed-Mode Order] S1 S1\n",
                    "ch.ts:5: [Mixed-Mode Order] uses port 1 2 times; each port once"},
        broken_case{"ch.ts", k2Header + "[Mixed-Mode Order] D1,3 C1,3\n",
                    "ch.ts:5: [Mixed-Mode Order] names port 3 of 2"},
        broken_case{"ch.ts", k2Header + "[Matrix Format] Diagonal\n",
                    "ch.ts:5: unknown [Matrix Format] 'Diagonal' (expected Full, Lower or Upper)"},
        broken_case{"ch.ts", k2Header + "[Two-Port Data Order] 12-21\n",
                    "ch.ts:5: [Two-Port Data Order] is 12_21 or 21_12, got '12-21'"},
        broken_case{"ch.ts", k2Header + "[Reference] 50\n[Number of Frequencies] 1\n",
                    "ch.ts:5: [Reference] wants 2 resistances, found 1"},
        broken_case{"ch.ts", k2Header + "[Reference] 50\n 50 75\n",
                    "ch.ts:5: [Reference] wants 2 resistances, found 3"},
        // |S21| = |S12| = 5 meets G = -0.2 at 75 ohms: I - G S is singular.
        broken_case{
            "ch.s2p", "# Hz S RI R 75\n1 0 0 5 0 5 0 0 0\n",
            "ch.s2p: cannot be renormalised to 50 ohms at 1 Hz: its S matrix has an eigenvalue beyond 1"},
        broken_case{"ch.ts", k2Header + "[Number of Ports] two\n",
                    "ch.ts:5: [Number of Ports] wants a whole number from 1 to 1000, got 'two'"},
        broken_case{"ch.ts", k2Header + "[Network Data]\n",
                    "ch.ts:5: [Network Data] before [Number of Frequencies]"},
        broken_case{"ch.ts",
                    "[Version] 2.0\n[Number of Ports] 2\n[Number of Frequencies] 1\n[Network Data]\n",
                    "ch.ts:4: [Network Data] of a 2-port before [Two-Port Data Order]"},
        broken_case{"ch.ts", k2Header + "1" + kRow, "ch.ts:5: numbers before [Network Data]"},
        broken_case{"ch.ts", k2Header + "[Number of Frequencies] 1\n", "ch.ts: no [Network Data]"},
        broken_case{"ch.ts",
                    k2Header + "[Number of Frequencies] 1\n[Network Data]\n1" + kRow + "[Reference] 50\n",
                    "ch.ts:8: [Reference] after [Network Data] (expected [Noise Data] or [End])"}));

TEST(touchstone_reader, names_a_file_it_cannot_open) {
  try {
    read_touchstone("/nonexistent/ch.s4p");
    FAIL();
  } catch (const host_error& error) {
    EXPECT_EQ(error.code(), exit_code::bad_input);
    EXPECT_STREQ(error.what(), "cannot open '/nonexistent/ch.s4p': No such file or directory");
  }
}

TEST(touchstone_reader, keeps_the_reference_resistances) {
  EXPECT_EQ(read_touchstone_text("# R 75\n1" + kRow, "ch.s2p").reference_ohms,
            (std::vector<double>{75.0, 75.0}));
  EXPECT_EQ(read_touchstone_text("# R 75 60\n1" + kRow, "ch.s2p").reference_ohms,
            (std::vector<double>{75.0, 60.0}));
  EXPECT_EQ(
      read_touchstone_text(
          k2Header + "[Reference] 42.5 50\n[Number of Frequencies] 1\n[Network Data]\n1" + kRow + "[End]\n",
          "ch.ts")
          .reference_ohms,
      (std::vector<double>{42.5, 50.0}));
}

// |S| of 10 is the most a file may hold: 20 dB.
TEST(touchstone_reader, takes_an_s_parameter_of_ten) {
  touchstone_data data = read_touchstone_text("# Hz S DB\n1 20 180\n", "ch.s1p");
  EXPECT_NEAR(std::abs(data.s.front()), 10.0, 1e-12);
}

// A file may start at 0 Hz and hold a single port.
TEST(touchstone_reader, reads_a_one_port_from_dc) {
  touchstone_data data = read_touchstone_text("# Hz S RI\n0 -0.5 0\n10 0.25 0.5\n", "ch.s1p");
  ASSERT_EQ(data.ports, 1);
  EXPECT_EQ(data.hz, (std::vector<double>{0.0, 10.0}));
  EXPECT_EQ(data.s, (std::vector<std::complex<double>>{{-0.5, 0.0}, {0.25, 0.5}}));
}

using matrix = Eigen::MatrixXcd;

matrix known_matrix(std::size_t f) {
  matrix s(4, 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) s(i - 1, j - 1) = known_s(i, j, f, false);
  return s;
}

// The known 50-ohm network referred to other resistances the long way, through
// its impedance matrix: Z = 50 (I + S)(I - S)^-1, then S' = (z - I)(z + I)^-1
// with z = R^-1/2 Z R^-1/2.
matrix referred_to(const matrix& s, const std::vector<double>& ohms) {
  matrix identity = matrix::Identity(4, 4);
  matrix z = 50.0 * (identity + s) * (identity - s).inverse();
  Eigen::VectorXcd root(4);
  for (int i = 0; i < 4; ++i) root(i) = 1.0 / std::sqrt(ohms[static_cast<std::size_t>(i)]);
  matrix normalised = root.asDiagonal() * z * root.asDiagonal();
  return (normalised - identity) * (normalised + identity).inverse();
}

// The network's rows, one per line, each frequency starting a line.
std::string matrix_lines(const std::vector<matrix>& matrices) {
  std::string text;
  for (std::size_t f = 0; f < kHz.size(); ++f) {
    text += number(kHz[f]);
    for (Eigen::Index i = 0; i < matrices[f].rows(); ++i) {
      for (Eigen::Index j = 0; j < matrices[f].cols(); ++j)
        text += " " + number(matrices[f](i, j).real()) + " " + number(matrices[f](i, j).imag());
      text += "\n";
    }
  }
  return text;
}

struct reference_case {
  std::string name;
  std::vector<double> ohms;
  std::string header;  // up to the network data; the file's references in it
};
void PrintTo(const reference_case& c, std::ostream* out) { *out << c.name; }

class renormalised_file : public testing::TestWithParam<reference_case> {};

// A 50-ohm network written at other references reads as the original.
TEST_P(renormalised_file, reads_as_the_50_ohm_network) {
  const reference_case& c = GetParam();
  std::vector<matrix> written;
  for (std::size_t f = 0; f < kHz.size(); ++f) written.push_back(referred_to(known_matrix(f), c.ohms));
  touchstone_data data = read_touchstone_text(c.header + matrix_lines(written), c.name);
  EXPECT_EQ(data.reference_ohms, c.ohms);
  for (std::size_t f = 0; f < kHz.size(); ++f)
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j)
        EXPECT_NEAR(std::abs(s_parameter(data, f, i, j) - known_s(i, j, f, false)), 0.0, 1e-12)
            << "S" << i << j << " at frequency " << f;
  channel_transfer channel = differential_transfer(data, std::nullopt);
  for (std::size_t f = 0; f < kHz.size(); ++f)
    EXPECT_NEAR(20.0 * std::log10(std::abs(channel.h[f])),
                20.0 * std::log10(std::abs(expected_sdd21(f, false))), 1e-9);
  EXPECT_EQ(channel.reference_ohms, c.ohms);
  ASSERT_EQ(channel.notes.size(), 1u);
  EXPECT_EQ(channel.notes.front().substr(0, 10), "Reference ");
}

const std::string k4Header =
    "[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 4\n[Number of Frequencies] 3\n";

INSTANTIATE_TEST_SUITE_P(
    every_way_to_give_references, renormalised_file,
    testing::Values(reference_case{"a.s4p", {75, 75, 75, 75}, "# Hz S RI R 75\n"},
                    reference_case{"b.ts",
                                   {100, 100, 100, 100},
                                   k4Header + "[Reference] 100 100 100 100\n[Network Data]\n"},
                    reference_case{"c.ts",
                                   {75, 100, 42.5, 50},
                                   k4Header + "[Reference]\n75 100 ! per port\n 42.5\n50\n[Network Data]\n"},
                    reference_case{"d.s4p", {75, 100, 42.5, 50}, "# Hz S RI R 75 100 42.5 50\n"}));

TEST(touchstone_reader, names_the_references_it_renormalised) {
  touchstone_data data = read_touchstone_text(
      "# Hz S RI R 75 100 42.5 50\n" + matrix_lines({known_matrix(0), known_matrix(1), known_matrix(2)}),
      "ch.s4p");
  EXPECT_EQ(data.notes,
            std::vector<std::string>{
                "Reference 75, 100, 42.5, 50 ohms (ports 1 to 4) renormalised to 50 ohms per port"});
  EXPECT_TRUE(
      read_touchstone_text(
          "# Hz S RI R 50\n" + matrix_lines({known_matrix(0), known_matrix(1), known_matrix(2)}), "ch.s4p")
          .notes.empty());
}

// Networks without an impedance matrix, whose I - S is singular: an open,
// a short and a thru look the same at any reference.
TEST(touchstone_reader, renormalises_networks_that_have_no_impedance_matrix) {
  EXPECT_EQ(read_touchstone_text("# Hz S RI R 75\n1 1 0\n", "open.s1p").s,
            (std::vector<std::complex<double>>{1.0}));
  EXPECT_EQ(read_touchstone_text("# Hz S RI R 75\n1 -1 0\n", "short.s1p").s,
            (std::vector<std::complex<double>>{-1.0}));
  touchstone_data thru = read_touchstone_text("# Hz S RI R 75\n1 0 0 1 0 1 0 0 0\n", "thru.s2p");
  std::vector<std::complex<double>> expected{0.0, 1.0, 1.0, 0.0};
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_NEAR(std::abs(thru.s[k] - expected[k]), 0.0, 1e-15);
}

// A 2-port 1.x file's noise parameters follow its network data, their
// frequencies starting again: skipped with a note.
TEST(touchstone_reader, skips_the_noise_parameters_of_a_one_x_two_port) {
  std::string network = "# GHz S RI R 50\n1" + kRow + "2" + kRow;
  touchstone_data noisy =
      read_touchstone_text(network + "! noise\n1 1.5 0.5 30 0.2\n2 1.6 0.5 40 0.2\n", "ch.s2p");
  touchstone_data plain = read_touchstone_text(network, "ch.s2p");
  EXPECT_EQ(noisy.hz, plain.hz);
  EXPECT_EQ(noisy.s, plain.s);
  EXPECT_EQ(noisy.notes, std::vector<std::string>{"Noise parameters from line 5 on skipped"});
}

// A 2.1 file reads as the 2.0 file it is otherwise, its per-port R included.
TEST(touchstone_reader, reads_version_2_1_as_2_0) {
  std::string body = "[Number of Frequencies] 1\n[Network Data]\n1" + kRow + "[End]\n";
  std::string header = k2Header;
  header.replace(header.find("R 50"), 4, "R 50 75");
  touchstone_data later = read_touchstone_text("[Version] 2.1" + header.substr(13) + body, "ch.ts");
  touchstone_data plain = read_touchstone_text(header + body, "ch.ts");
  EXPECT_EQ(later.s, plain.s);
  EXPECT_EQ(later.reference_ohms, (std::vector<double>{50.0, 75.0}));
}

// Only the first option line counts.
TEST(touchstone_reader, ignores_further_option_lines) {
  touchstone_data repeated =
      read_touchstone_text("# GHz S RI R 50\n1" + kRow + "# Hz S MA R 75\n2" + kRow + "# MHz\n", "ch.s2p");
  touchstone_data once = read_touchstone_text("# GHz S RI R 50\n1" + kRow + "2" + kRow, "ch.s2p");
  EXPECT_EQ(repeated.hz, once.hz);
  EXPECT_EQ(repeated.s, once.s);
  EXPECT_EQ(repeated.notes,
            std::vector<std::string>{"Line 3: a further option line, ignored (only the first counts)"});
}

// The known 4-port as mixed-mode data: M S M^T, in the order the header names.
std::string mixed_mode_file(const std::string& order, const Eigen::MatrixXd& modes) {
  std::vector<matrix> mixed;
  for (std::size_t f = 0; f < kHz.size(); ++f)
    mixed.push_back(modes.cast<std::complex<double>>() * known_matrix(f) *
                    modes.transpose().cast<std::complex<double>>());
  return k4Header + "[Mixed-Mode Order] " + order + "\n[Network Data]\n" + matrix_lines(mixed) + "[End]\n";
}

struct mixed_mode_case {
  std::string order;
  std::vector<std::array<double, 4>> rows;  // M, times sqrt 2
  std::string source;                       // the note's elements
};

// SDD21 of mixed-mode data is the file's own element; the single-ended S
// is the known network's.
TEST(touchstone_reader, takes_sdd21_from_mixed_mode_data) {
  const std::vector<mixed_mode_case> cases{
      {"D1,3 D2,4 C1,3 C2,4", {{1, 0, -1, 0}, {0, 1, 0, -1}, {1, 0, 1, 0}, {0, 1, 0, 1}}, "D2,4 from D1,3"},
      // The transmitter's pair named the other way round: its mode's sign flips.
      {"C2,4 D3,1 C3,1 D2,4", {{0, 1, 0, 1}, {-1, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 0, -1}}, "D2,4 from D3,1"}};
  for (const mixed_mode_case& c : cases) {
    Eigen::MatrixXd modes(4, 4);
    for (Eigen::Index i = 0; i < 4; ++i)
      for (Eigen::Index j = 0; j < 4; ++j)
        modes(i, j) = c.rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] / std::numbers::sqrt2;
    touchstone_data data = read_touchstone_text(mixed_mode_file(c.order, modes), "ch.ts");
    for (std::size_t f = 0; f < kHz.size(); ++f)
      for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j)
          EXPECT_NEAR(std::abs(s_parameter(data, f, i, j) - known_s(i, j, f, false)), 0.0, 1e-15) << c.order;
    channel_transfer channel = differential_transfer(data, std::nullopt);
    EXPECT_EQ(channel.description, "ports 1,3 -> 2,4 (1->2 and 3->4 thru, detected)");
    EXPECT_EQ(channel.notes,
              std::vector<std::string>{"SDD21 taken from the file's mixed-mode data (" + c.source + ")"});
    for (std::size_t f = 0; f < kHz.size(); ++f)
      EXPECT_NEAR(std::abs(channel.h[f] - expected_sdd21(f, false)), 0.0, 1e-15) << c.order;
  }
}

}  // namespace
}  // namespace tapline::host
