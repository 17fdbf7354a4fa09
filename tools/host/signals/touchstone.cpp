#include "tools/host/signals/touchstone.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <new>
#include <numbers>
#include <optional>

#include "tools/host/base/host_error.h"
#include "tools/host/base/input_file.h"
#include "tools/host/base/number_text.h"
#include "tools/host/signals/mixed_mode.h"
#include "tools/host/signals/reference_impedance.h"

namespace tapline::host {

namespace {

// More ports than any channel has; it keeps a typo in a port count from
// asking for gigabytes.
constexpr int kMaxPorts = 1000;

// A passive channel's |S| is at most 1; a file's rounding or a measurement's
// noise may pass it a little, but not tenfold.
constexpr double kMostMagnitude = 10.0;
// Real and imaginary parts up to this keep |S| below kMostMagnitude.
constexpr double kSurelyBelowMost = 7.0;

constexpr std::size_t kNoiseNumbers = 5;

enum class value_format { magnitude_angle, decibel_angle, real_imaginary };
enum class matrix_format { full, lower, upper };
enum class section { header, information, network_data, noise_data, ended };

enum class keyword {
  version,
  number_of_ports,
  two_port_data_order,
  number_of_frequencies,
  number_of_noise_frequencies,
  reference,
  matrix_format,
  mixed_mode_order,
  begin_information,
  end_information,
  network_data,
  noise_data,
  end,
};

template <typename Value>
using named = std::pair<std::string_view, Value>;

// Written in lower case, single-spaced: the file's are compared so.
constexpr auto kKeywords =
    std::to_array<named<keyword>>({{"version", keyword::version},
                                   {"number of ports", keyword::number_of_ports},
                                   {"two-port data order", keyword::two_port_data_order},
                                   {"number of frequencies", keyword::number_of_frequencies},
                                   {"number of noise frequencies", keyword::number_of_noise_frequencies},
                                   {"reference", keyword::reference},
                                   {"matrix format", keyword::matrix_format},
                                   {"mixed-mode order", keyword::mixed_mode_order},
                                   {"begin information", keyword::begin_information},
                                   {"end information", keyword::end_information},
                                   {"network data", keyword::network_data},
                                   {"noise data", keyword::noise_data},
                                   {"end", keyword::end}});
constexpr auto kUnits = std::to_array<named<double>>({{"hz", 1.0}, {"khz", 1e3}, {"mhz", 1e6}, {"ghz", 1e9}});
constexpr auto kFormats = std::to_array<named<value_format>>({{"ma", value_format::magnitude_angle},
                                                              {"db", value_format::decibel_angle},
                                                              {"ri", value_format::real_imaginary}});
constexpr auto kMatrixFormats = std::to_array<named<matrix_format>>(
    {{"full", matrix_format::full}, {"lower", matrix_format::lower}, {"upper", matrix_format::upper}});
constexpr std::array<std::string_view, 4> kOtherParameters{"y", "z", "h", "g"};

template <typename Value, std::size_t size>
std::optional<Value> lookup(const std::array<named<Value>, size>& table, std::string_view word) {
  for (const auto& [name, value] : table)
    if (name == word) return value;
  return std::nullopt;
}

struct number_token {
  double value;
  long line;
  bool starts_line;  // a frequency's numbers start a line
};

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A loop, not find_first_not_of, which calls memchr for every character:
// the lines of a data file start with dozens of blanks.
std::string_view trimmed(std::string_view text) {
  std::size_t first = 0, end = text.size();
  while (first < end && is_blank(text[first])) ++first;
  while (end > first && is_blank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

// One pass over the characters: a data file is megabytes of numbers.
template <typename Take>
void each_word(std::string_view text, Take take) {
  const char* at = text.data();
  const char* end = at + text.size();
  while (at != end) {
    while (at != end && is_blank(*at)) ++at;
    const char* word = at;
    while (at != end && !is_blank(*at)) ++at;
    if (at != word) take(std::string_view(word, static_cast<std::size_t>(at - word)));
  }
}

// 1 for a blank, else 0: without branches, so that loops over it vectorise.
std::uint8_t blank_flag(char c) { return static_cast<std::uint8_t>((c == ' ') | (c == '\t') | (c == '\r')); }

// The words of a text: its non-blanks that follow a blank or start it.
// Counted in runs short enough for a byte, a loop the compiler turns into
// vector instructions: the count pass reads megabytes.
std::size_t word_count(std::string_view text) {
  constexpr std::size_t kRun = 255;
  if (text.empty()) return 0;
  std::size_t count = 1 - blank_flag(text[0]);
  for (std::size_t at = 1; at < text.size();) {
    std::size_t stop = std::min(text.size(), at + kRun);
    std::uint8_t starts = 0;
    for (std::size_t i = at; i < stop; ++i)
      starts = static_cast<std::uint8_t>(starts + ((1 - blank_flag(text[i])) & blank_flag(text[i - 1])));
    count += starts;
    at = stop;
  }
  return count;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  each_word(text, [&](std::string_view word) { found.push_back(word); });
  return found;
}

// A line as the readers see it: without its comment and surrounding blanks.
std::string_view content_of(std::string_view line) { return trimmed(line.substr(0, line.find('!'))); }

// Keywords are case-insensitive and their words may be spaced freely.
std::string keyword_name(std::string_view inside) {
  std::string name;
  for (std::string_view word : words(inside)) {
    if (!name.empty()) name += ' ';
    name += lower_case(word);
  }
  return name;
}

// A first pass counts the numbers of the network data (of a 1.x file, every
// number), so that the arrays are allocated once at their size: growing
// them would hold the old copy and the new one at once.
class network_number_count {
 public:
  void read_line(std::string_view line) {
    line = content_of(line);
    if (line.empty() || line.front() == '#') return;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      in_data_ = close != std::string_view::npos && keyword_name(line.substr(1, close - 1)) == "network data";
      return;
    }
    if (in_data_) numbers_ += word_count(line);
  }
  std::size_t numbers() const { return numbers_; }

 private:
  bool in_data_ = true;
  std::size_t numbers_ = 0;
};

// The 1-port, 2-port... of a 1.x file comes from its name: .s1p, .S2P, .s12p.
std::optional<int> ports_from_name(const std::string& name) {
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string extension = lower_case(std::string_view(name).substr(dot + 1));
  if (extension.size() < 3 || extension.front() != 's' || extension.back() != 'p') return std::nullopt;
  std::optional<std::int64_t> count =
      read_integer(std::string_view(extension).substr(1, extension.size() - 2));
  if (!count || *count < 1 || *count > kMaxPorts || !std::isdigit(static_cast<unsigned char>(extension[1])))
    return std::nullopt;
  return static_cast<int>(*count);
}

// One pair of numbers as the option line's format gives it; angles in degrees.
std::complex<double> pair_value(value_format format, double first, double second) {
  if (format == value_format::real_imaginary) return {first, second};
  double magnitude = format == value_format::decibel_angle ? std::pow(10.0, first / 20.0) : first;
  double radians = second * std::numbers::pi / 180.0;
  // Not std::polar: a negative magnitude is legal in a file and undefined there.
  return {magnitude * std::cos(radians), magnitude * std::sin(radians)};
}

// Reads a file line by line into its arrays: a frequency's numbers go into
// them as soon as they are all read.
class touchstone_parser {
 public:
  // network_numbers: network_number_count's count for the file.
  touchstone_parser(std::string name, std::size_t network_numbers)
      : name_(std::move(name)), network_numbers_(network_numbers) {}

  void read_line(std::string_view line, long line_number) {
    line_ = line_number;
    line = content_of(line);
    if (line.empty() || section_ == section::ended) return;
    if (line.front() == '[') return read_keyword(line);
    // A 2.0 file's [Noise Data] is skipped whole; a 1.x file's noise lines are checked.
    if (section_ == section::information || (version2_ && section_ == section::noise_data)) return;
    if (line.front() == '#') return read_option_line(line.substr(1));
    read_numbers(line);
  }

  touchstone_data finish() {
    if (references_pending()) fail(reference_line_, reference_count_text(references_.size()));
    if (version2_ && section_ < section::network_data) fail_without_line("no [Network Data]");
    if (!version2_) ports_ = one_x_ports();
    if (!numbers_seen_) fail_without_line("no network data");
    // Fewer numbers than a frequency has: taking them reports it.
    if (!pending_.empty()) take_frequency();
    if (frequencies_declared_ && *frequencies_declared_ != static_cast<std::int64_t>(data_.hz.size()))
      fail(frequencies_line_, "[Number of Frequencies] is " + std::to_string(*frequencies_declared_) +
                                  ", the network data has " + std::to_string(data_.hz.size()) +
                                  " frequencies");
    if (!mixed_order_.empty()) take_mixed_mode_data();
    data_.reference_ohms = reference_ohms();
    renormalise_to_50_ohms(data_);
    if (renormalised(data_)) {
      data_.notes.push_back(reference_note(data_));
      if (!mixed_order_.empty()) data_.mixed_s = mixed_from_single_ended(mixed_order_, data_.s);
    }
    if (renormalised(data_) || !mixed_order_.empty()) check_converted_magnitudes();
    return std::move(data_);
  }

 private:
  [[noreturn]] void fail(long line, const std::string& what) const {
    throw host_error(exit_code::bad_input, name_ + ":" + std::to_string(line) + ": " + what);
  }
  [[noreturn]] void fail_without_line(const std::string& what) const {
    throw host_error(exit_code::bad_input, name_ + ": " + what);
  }

  // The file's values were each at most 10; their single-ended or 50-ohm
  // form is held to the same, as a channel's.
  void check_converted_magnitudes() const {
    for (std::size_t at = 0; at < data_.s.size(); ++at) {
      double magnitude = std::abs(data_.s[at]);
      if (!(magnitude <= kMostMagnitude))
        fail_without_line("single-ended at 50 ohms, |S| = " + printed("%.4g", magnitude) + " at " +
                          hz_text(data_.hz[at / matrix_size()]) +
                          ", above 10; a channel's |S| is at most about 1");
    }
  }

  int one_x_ports() const {
    std::optional<int> ports = ports_from_name(name_);
    if (!ports)
      fail_without_line(
          "cannot tell the number of ports: a Touchstone 1.x file is named .sNp (.s2p, .s4p...)"
          " and a 2.0 file starts with [Version] 2.0");
    return *ports;
  }

  // Only the first option line counts; writers that repeat it are common.
  void read_option_line(std::string_view text) {
    if (option_line_seen_) {
      if (!further_option_line_noted_)
        data_.notes.push_back("Line " + std::to_string(line_) +
                              ": a further option line, ignored (only the first counts)");
      further_option_line_noted_ = true;
      return;
    }
    if (numbers_seen_) fail(line_, "the option line comes after network data");
    option_line_seen_ = true;
    option_line_ = line_;
    content_seen_ = true;
    std::vector<std::string_view> tokens = words(text);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      std::string token = lower_case(tokens[i]);
      if (token == "r")
        i = read_option_ohms(tokens, i + 1) - 1;
      else if (!read_option_word(token, tokens[i]))
        fail(line_, "unknown option '" + std::string(tokens[i]) +
                        "' (expected Hz, kHz, MHz, GHz, S, MA, DB, RI or R and the reference ohms)");
    }
  }

  // R and its resistances: one for every port, or one per port. Returns
  // the index of the first token after them.
  std::size_t read_option_ohms(const std::vector<std::string_view>& tokens, std::size_t first) {
    option_ohms_ = {positive_ohms(first < tokens.size() ? tokens[first] : std::string_view())};
    std::size_t next = first + 1;
    for (; next < tokens.size() && read_double(tokens[next]); ++next)
      option_ohms_.push_back(positive_ohms(tokens[next]));
    return next;
  }

  bool read_option_word(const std::string& token, std::string_view written) {
    if (std::find(kOtherParameters.begin(), kOtherParameters.end(), token) != kOtherParameters.end())
      fail(line_, "not S parameters (the option line says " + std::string(written) +
                      "); tapline reads only S parameters");
    std::optional<double> unit = lookup(kUnits, token);
    if (unit) hz_per_unit_ = *unit;
    std::optional<value_format> format = lookup(kFormats, token);
    if (format) format_ = *format;
    return unit || format || token == "s";
  }

  double positive_ohms(std::string_view text) const {
    std::optional<double> ohms = read_double(text);
    if (!ohms || !std::isfinite(*ohms) || *ohms <= 0.0)
      fail(line_,
           "R wants the reference resistance in ohms, a positive number, got '" + std::string(text) + "'");
    return *ohms;
  }

  void read_keyword(std::string_view line) {
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) fail(line_, "'" + std::string(line) + "' has no closing ']'");
    std::string_view written = line.substr(0, close + 1);
    std::string_view argument = trimmed(line.substr(close + 1));
    if (references_pending()) fail(reference_line_, reference_count_text(references_.size()));
    std::optional<keyword> known = lookup(kKeywords, keyword_name(line.substr(1, close - 1)));
    if (known == keyword::version) return read_version(argument);
    if (!version2_)
      fail(line_, "keyword " + std::string(written) +
                      " in a Touchstone 1.x file (a 2.0 file starts with [Version] 2.0)");
    if (section_ == section::information) {
      if (known == keyword::end_information) section_ = section::header;
      return;
    }
    if (!known) fail(line_, "unknown keyword " + std::string(written));
    if (section_ == section::header) return read_header_keyword(*known, argument, written);
    if (known == keyword::noise_data && section_ == section::network_data)
      section_ = section::noise_data;
    else if (known == keyword::end)
      section_ = section::ended;
    else
      fail(line_, std::string(written) + " after [Network Data] (expected [Noise Data] or [End])");
  }

  void read_version(std::string_view argument) {
    if (content_seen_) fail(line_, "[Version] must come first");
    // 2.1 adds no keyword; its per-port R on the option line is read for every version.
    if (argument != "2.0" && argument != "2.1")
      fail(line_,
           "unsupported Touchstone version '" + std::string(argument) + "' (tapline reads 1.x, 2.0 and 2.1)");
    version2_ = true;
    content_seen_ = true;
  }

  void read_header_keyword(keyword known, std::string_view argument, std::string_view written) {
    switch (known) {
      case keyword::number_of_ports:
        ports_ = static_cast<int>(whole_number(argument, written, kMaxPorts));
        return;
      case keyword::two_port_data_order:
        return read_two_port_order(argument);
      case keyword::number_of_frequencies:
        frequencies_declared_ = whole_number(argument, written, INT32_MAX);
        frequencies_line_ = line_;
        return;
      case keyword::number_of_noise_frequencies:
        whole_number(argument, written, INT32_MAX);  // checked only: the noise data is skipped
        return;
      case keyword::reference:
        return start_references(argument);
      case keyword::matrix_format:
        return read_matrix_format(argument);
      case keyword::mixed_mode_order:
        return read_mixed_mode_order(argument);
      case keyword::begin_information:
        section_ = section::information;
        return;
      case keyword::network_data:
        return start_network_data();
      default:
        fail(line_, std::string(written) + " before [Network Data]");
    }
  }

  std::int64_t whole_number(std::string_view argument, std::string_view keyword, std::int64_t most) const {
    std::optional<std::int64_t> value = read_integer(argument);
    if (!value || *value < 1 || *value > most)
      fail(line_, std::string(keyword) + " wants a whole number from 1 to " + std::to_string(most) +
                      ", got '" + std::string(argument) + "'");
    return *value;
  }

  void read_two_port_order(std::string_view argument) {
    if (argument != "12_21" && argument != "21_12")
      fail(line_, "[Two-Port Data Order] is 12_21 or 21_12, got '" + std::string(argument) + "'");
    two_port_order_21_12_ = argument == "21_12";
  }

  void read_matrix_format(std::string_view argument) {
    std::optional<matrix_format> format = lookup(kMatrixFormats, lower_case(argument));
    if (!format)
      fail(line_, "unknown [Matrix Format] '" + std::string(argument) + "' (expected Full, Lower or Upper)");
    matrix_ = *format;
  }

  void read_mixed_mode_order(std::string_view argument) {
    if (ports_ == 0) fail(line_, "[Mixed-Mode Order] before [Number of Ports]");
    mixed_order_.clear();
    for (std::string_view word : words(argument)) {
      std::optional<mixed_mode_port> port = read_mixed_mode_port(word);
      if (!port)
        fail(line_, "[Mixed-Mode Order] entry '" + std::string(word) +
                        "' is not Dp,n, Cp,n or Sp (the modes of ports p and n, or port p alone)");
      mixed_order_.push_back(*port);
    }
    std::string problem = mixed_mode_order_problem(mixed_order_, ports_);
    if (!problem.empty()) fail(line_, problem);
  }

  // The values read are the mixed-mode ones; s becomes their single-ended form.
  void take_mixed_mode_data() {
    data_.mixed_mode_order = mixed_order_;
    data_.mixed_s = std::move(data_.s);
    data_.s = single_ended_from_mixed(mixed_order_, data_.mixed_s);
  }

  // [Reference] gives one resistance per port, and may go on over the next lines.
  void start_references(std::string_view argument) {
    if (ports_ == 0) fail(line_, "[Reference] before [Number of Ports]");
    references_.clear();
    reference_line_ = line_;
    if (!argument.empty()) read_references(argument);
  }

  void read_references(std::string_view line) {
    std::vector<std::string_view> values = words(line);
    std::size_t found = references_.size() + values.size();
    if (found > static_cast<std::size_t>(ports_)) fail(reference_line_, reference_count_text(found));
    for (std::string_view value : values) references_.push_back(positive_ohms(value));
  }

  bool references_pending() const {
    return reference_line_ > 0 && references_.size() < static_cast<std::size_t>(ports_);
  }

  std::string reference_count_text(std::size_t found) const {
    return "[Reference] wants " + std::to_string(ports_) + " resistances, found " + std::to_string(found);
  }

  void start_network_data() {
    if (ports_ == 0) fail(line_, "[Network Data] before [Number of Ports]");
    if (!frequencies_declared_) fail(line_, "[Network Data] before [Number of Frequencies]");
    if (ports_ == 2 && matrix_ == matrix_format::full && !two_port_order_21_12_)
      fail(line_, "[Network Data] of a 2-port before [Two-Port Data Order]");
    section_ = section::network_data;
  }

  void read_numbers(std::string_view line) {
    if (references_pending()) return read_references(line);
    if (version2_ && section_ != section::network_data) fail(line_, "numbers before [Network Data]");
    if (section_ == section::noise_data) return check_noise_line(line);
    if (starts_noise_parameters(line)) {
      section_ = section::noise_data;
      data_.notes.push_back("Noise parameters from line " + std::to_string(line_) + " on skipped");
      return check_noise_line(line);
    }
    content_seen_ = true;
    if (!numbers_seen_) start_network_arrays();
    numbers_seen_ = true;
    const char* end = line.data() + line.size();
    for (const char* at = line.data();;) {
      while (at != end && is_blank(*at)) ++at;
      if (at == end) break;
      bool starts_line = at == line.data();
      pending_.push_back({number_at(at, end), line_, starts_line});
    }
    // The lines read are whole, so a frequency with all its numbers is
    // complete: a next number would start a line.
    while (pending_.size() >= per_frequency_) take_frequency();
  }

  // The number of the word at `at`, which moves past it. A short decimal
  // is read where it stands, without finding the word's end first.
  double number_at(const char*& at, const char* end) const {
    double value = 0.0;
    const char* stop = read_short_decimal(at, end, value);
    if (stop && (stop == end || is_blank(*stop))) {
      at = stop;
      return value;
    }
    const char* word = at;
    while (at != end && !is_blank(*at)) ++at;
    std::string_view text(word, static_cast<std::size_t>(at - word));
    std::optional<double> read = read_double(text);
    if (!read) fail(line_, "'" + std::string(text) + "' is not a number");
    if (!std::isfinite(*read)) fail(line_, "'" + std::string(text) + "' is not a finite number");
    return *read;
  }

  // In a 2-port 1.x file the noise parameters follow the network data, their
  // first frequency not above the last one before.
  bool starts_noise_parameters(std::string_view line) const {
    if (version2_ || ports_ != 2 || !pending_.empty() || data_.hz.empty()) return false;
    std::optional<double> hz = read_double(line.substr(0, line.find_first_of(" \t")));
    return hz && *hz * hz_per_unit_ <= data_.hz.back();
  }

  // A noise line: frequency, NFmin in dB, |Gamma opt|, its angle, Rn.
  void check_noise_line(std::string_view line) const {
    std::size_t count = words(line).size();
    if (count != kNoiseNumbers)
      fail(line_,
           "a noise parameter line wants 5 numbers (frequency, NFmin, |Gamma opt|, its angle, Rn), "
           "found " +
               std::to_string(count));
  }

  // The layout is known by the first number: a 1.x file's ports from its
  // name, a 2.0 file's from its header.
  void start_network_arrays() {
    if (!version2_) ports_ = one_x_ports();
    places_ = pair_placements();
    per_frequency_ = 1 + 2 * places_.size();
    std::vector<std::string> notes = std::move(data_.notes);
    data_ = touchstone_data{ports_, {}, {}, {}, name_, {}, {}, std::move(notes)};
    std::size_t frequencies = network_numbers_ / per_frequency_;
    try {
      data_.hz.reserve(frequencies);
      data_.s.reserve(frequencies * matrix_size());
    } catch (const std::bad_alloc&) {
      fail_without_line("its " + std::to_string(frequencies) + " frequencies of " + std::to_string(ports_) +
                        " ports need more memory than there is");
    }
  }

  std::size_t matrix_size() const {
    return static_cast<std::size_t>(ports_) * static_cast<std::size_t>(ports_);
  }

  // [Reference] overrides the option line's R, which gives one resistance
  // for every port or one per port.
  std::vector<double> reference_ohms() const {
    if (!references_.empty()) return references_;
    if (option_ohms_.size() == 1)
      return std::vector<double>(static_cast<std::size_t>(ports_), option_ohms_[0]);
    if (option_ohms_.size() != static_cast<std::size_t>(ports_))
      fail(option_line_, "R gives " + std::to_string(option_ohms_.size()) + " resistances; a file of " +
                             std::to_string(ports_) + " ports wants one, or one per port");
    return option_ohms_;
  }

  // Where each pair of a frequency goes, as row-major indices of the matrix.
  // A triangle's pairs go to both of their mirror places.
  struct placement {
    std::size_t index;
    std::size_t mirror;
  };

  std::vector<placement> pair_placements() const {
    auto n = static_cast<std::size_t>(ports_);
    std::vector<placement> places;
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t from = matrix_ == matrix_format::upper ? i : 0;
      std::size_t to = matrix_ == matrix_format::lower ? i + 1 : n;
      for (std::size_t j = from; j < to; ++j) places.push_back({i * n + j, j * n + i});
    }
    // 1.x 2-ports (and 21_12 ones) list S11 S21 S12 S22.
    bool column_order = !version2_ || two_port_order_21_12_.value_or(false);
    if (ports_ == 2 && matrix_ == matrix_format::full && column_order) std::swap(places[1], places[2]);
    return places;
  }

  // The frequency whose numbers start the pending ones, into the arrays.
  void take_frequency() {
    // The frequency first: extra numbers on a line of their own look like
    // a frequency, one that does not increase.
    data_.hz.push_back(checked_frequency(pending_.front(), data_.hz));
    check_numbers_of_pending_frequency();
    bool mirrored = matrix_ != matrix_format::full;
    std::size_t base = data_.s.size();
    data_.s.resize(base + matrix_size());
    for (std::size_t p = 0; p < places_.size(); ++p) {
      std::complex<double> value = checked_pair(pending_[1 + 2 * p], pending_[2 + 2 * p]);
      data_.s[base + places_[p].index] = value;
      if (mirrored) data_.s[base + places_[p].mirror] = value;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(per_frequency_));
  }

  // Finite numbers can still make an infinite value: 1e300 GHz, 7000 dB;
  // and a finite one no channel has, which would give absurd losses and eyes.
  std::complex<double> checked_pair(const number_token& first, const number_token& second) const {
    std::complex<double> value = pair_value(format_, first.value, second.value);
    if (!std::isfinite(value.real()) || !std::isfinite(value.imag()))
      fail(first.line, "the pair " + pair_text(first, second) + " is out of range");
    // |S| is at most 7 sqrt 2 when each part is at most 7: no need of the
    // hypot, the costliest step of a pair of real and imaginary parts.
    bool surely_below_most =
        std::abs(value.real()) <= kSurelyBelowMost && std::abs(value.imag()) <= kSurelyBelowMost;
    double magnitude = surely_below_most ? 0.0 : std::abs(value);
    if (magnitude > kMostMagnitude)
      fail(first.line, "the pair " + pair_text(first, second) + " has |S| = " + printed("%.4g", magnitude) +
                           ", above 10; a channel's |S| is at most about 1");
    return value;
  }

  static std::string pair_text(const number_token& first, const number_token& second) {
    char first_text[32], second_text[32];
    return std::string(format_exact(first.value, first_text)) + " " +
           std::string(format_exact(second.value, second_text));
  }

  double checked_frequency(const number_token& token, const std::vector<double>& earlier) const {
    double hz = token.value * hz_per_unit_;
    if (!std::isfinite(hz)) fail(token.line, "the frequency is too large to hold in Hz");
    if (hz < 0.0) fail(token.line, "the frequency " + hz_text(hz) + " is negative");
    if (!earlier.empty() && hz <= earlier.back())
      fail(token.line, "frequencies must increase: " + hz_text(hz) + " follows " + hz_text(earlier.back()));
    return hz;
  }

  // A frequency's numbers start a line and end one; a count that runs out of
  // the file or ends inside a line is a wrong count of numbers. The pending
  // numbers are those of whole lines, or the last ones of the file.
  void check_numbers_of_pending_frequency() const {
    std::size_t end = per_frequency_;
    bool fits = end <= pending_.size() && (end == pending_.size() || pending_[end].starts_line);
    if (fits) return;
    const number_token& frequency = pending_.front();
    fail(frequency.line, "expected " + std::to_string(per_frequency_ - 1) + " numbers for the frequency " +
                             hz_text(frequency.value * hz_per_unit_) + ", found " +
                             std::to_string(numbers_found(end)));
  }

  // How many numbers the pending frequency really has, when its count is
  // wrong: those up to the file's end, up to the line where the next
  // frequency seems to start (a line starting with a higher value), or else
  // up to the end of the line where the expected count ran out.
  std::size_t numbers_found(std::size_t end) const {
    if (end >= pending_.size()) return pending_.size() - 1;
    std::size_t line_start = end - 1;
    while (!pending_[line_start].starts_line) --line_start;
    if (line_start > 0 && pending_[line_start].value > pending_.front().value) return line_start - 1;
    std::size_t line_end = end;
    while (line_end + 1 < pending_.size() && !pending_[line_end + 1].starts_line) ++line_end;
    return line_end;
  }

  std::string name_;
  long line_ = 0;
  bool version2_ = false;
  bool content_seen_ = false;
  bool option_line_seen_ = false;
  section section_ = section::header;
  int ports_ = 0;
  double hz_per_unit_ = 1e9;
  value_format format_ = value_format::magnitude_angle;
  std::vector<double> option_ohms_{kReferenceOhms};
  long option_line_ = 0;
  bool further_option_line_noted_ = false;
  std::vector<mixed_mode_port> mixed_order_;
  matrix_format matrix_ = matrix_format::full;
  std::optional<bool> two_port_order_21_12_;
  std::optional<std::int64_t> frequencies_declared_;
  long frequencies_line_ = 0;
  std::vector<double> references_;
  long reference_line_ = 0;
  std::size_t network_numbers_;
  bool numbers_seen_ = false;
  std::vector<placement> places_;
  std::size_t per_frequency_ = 0;
  std::vector<number_token> pending_;  // of the frequency being read
  touchstone_data data_;
};

// The lines of a file whose lines end in LF, CR LF or CR alone: a line
// input_file gives ends at LF, so it may hold several ended by CR.
template <typename Take>
void each_line(input_file& file, Take take) {
  long number = 0;
  for (std::string_view line; file.next_line(line);) {
    for (std::size_t at = 0;;) {
      std::size_t end = std::min(line.find('\r', at), line.size());
      take(line.substr(at, end - at), ++number);
      // Past a CR that ends the line (as in CR LF) no line is left.
      if (end + 1 >= line.size()) break;
      at = end + 1;
    }
  }
}

// Both passes read the file from its start a block at a time (not whole:
// a file may be 2 GB); a stream's bytes are kept by input_file, so a pipe
// reads twice as well as a file.
touchstone_data parse_touchstone(const std::function<input_file()>& open, const std::string& name) {
  network_number_count count;
  input_file counted = open();
  each_line(counted, [&](std::string_view line, long) { count.read_line(line); });
  touchstone_parser parser(name, count.numbers());
  input_file file = open();
  each_line(file, [&](std::string_view line, long number) { parser.read_line(line, number); });
  return parser.finish();
}

}  // namespace

std::string hz_text(double hz) {
  char buffer[32];
  return std::string(format_exact(hz, buffer)) + " Hz";
}

std::complex<double> s_parameter(const touchstone_data& data, std::size_t f, int i, int j) {
  auto n = static_cast<std::size_t>(data.ports);
  return data.s[f * n * n + static_cast<std::size_t>(i - 1) * n + static_cast<std::size_t>(j - 1)];
}

touchstone_data read_touchstone_text(std::string_view text, const std::string& name) {
  return parse_touchstone([&] { return input_file(text, name, input_content::text); }, name);
}

touchstone_data read_touchstone(const std::string& path) {
  return parse_touchstone([&] { return input_file(path, kTouchstoneCap, input_content::text); }, path);
}

}  // namespace tapline::host
