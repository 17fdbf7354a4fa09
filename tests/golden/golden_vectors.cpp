#include "tests/golden/golden_vectors.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string_view>

namespace tapline_test {

namespace {

constexpr std::size_t kPatternsPerLine = 8;
constexpr int kPatternDigits = 16;

std::string pattern_of(double value) {
  char digits[kPatternDigits] = {};
  auto bits = std::bit_cast<std::uint64_t>(value);
  auto written = std::to_chars(digits, digits + kPatternDigits, bits, 16);
  std::string text(kPatternDigits - static_cast<std::size_t>(written.ptr - digits), '0');
  return text.append(digits, written.ptr);
}

bool read_pattern(std::string_view text, double& value) {
  std::uint64_t bits = 0;
  auto parsed = std::from_chars(text.data(), text.data() + text.size(), bits, 16);
  if (text.size() != kPatternDigits || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    return false;
  }
  value = std::bit_cast<double>(bits);
  return true;
}

void write_samples(std::ostream& out, const char* key, const std::vector<double>& samples) {
  out << key << ' ' << samples.size() << '\n';
  for (std::size_t i = 0; i < samples.size(); ++i) {
    out << pattern_of(samples[i])
        << ((i + 1) % kPatternsPerLine == 0 || i + 1 == samples.size() ? '\n' : ' ');
  }
}

// Reads the file line by line. Blank lines and lines that start with "#" are
// skipped; what follows the value on a sample_interval or bit_time line is a
// comment.
class golden_reader {
 public:
  explicit golden_reader(std::istream& in) : in_(in) {}

  bool read_all(std::vector<golden_case>& cases) {
    std::string key;
    while (next_line(key)) {
      golden_case golden;
      if (key != "case" || !(words_ >> golden.name)) return fail("expected \"case <name>\"");
      if (!read_case(golden)) return false;
      cases.push_back(std::move(golden));
    }
    if (cases.empty()) return fail("no case at all");
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  bool read_case(golden_case& golden) {
    return read_parameters(golden.parameters) && read_double("sample_interval", golden.sample_interval) &&
           read_double("bit_time", golden.bit_time) && read_blocks(golden.blocks) &&
           read_samples("input", golden.input) && read_samples("output", golden.output) && expect_key("end");
  }

  bool read_parameters(std::string& parameters) {
    if (!expect_key("parameters")) return false;
    std::getline(words_ >> std::ws, parameters);
    return true;
  }

  bool read_double(const char* key, double& value) {
    std::string word;
    if (!expect_key(key) || !(words_ >> word) || !read_pattern(word, value)) {
      return fail(std::string("expected \"") + key + " <16 hex digits>\"");
    }
    return true;
  }

  bool read_blocks(std::vector<long>& blocks) {
    if (!expect_key("blocks")) return false;
    for (long block = 0; words_ >> block;) blocks.push_back(block);
    return true;
  }

  bool read_samples(const char* key, std::vector<double>& samples) {
    std::size_t count = 0;
    if (!expect_key(key) || !(words_ >> count)) return fail(std::string("expected \"") + key + " <count>\"");
    std::string word;
    while (samples.size() < count) {
      if (!(words_ >> word) && !next_line(word)) {
        return fail(std::string("too few samples after \"") + key + "\"");
      }
      double value = 0.0;
      if (!read_pattern(word, value)) return fail("not a bit pattern: " + word);
      samples.push_back(value);
    }
    return true;
  }

  bool expect_key(const char* key) {
    std::string word;
    if (!next_line(word) || word != key) return fail(std::string("expected \"") + key + "\"");
    return true;
  }

  // The next line that carries something: its first word in key, the rest
  // (comment dropped) left in words_.
  bool next_line(std::string& key) {
    std::string line;
    while (std::getline(in_, line)) {
      ++line_number_;
      if (line.empty() || line[0] == '#') continue;
      words_.clear();
      words_.str(line);
      if (words_ >> key) return true;
    }
    return false;
  }

  bool fail(const std::string& what) {
    error_ = "line " + std::to_string(line_number_) + ": " + what;
    return false;
  }

  std::istream& in_;
  std::istringstream words_;
  int line_number_ = 0;
  std::string error_;
};

}  // namespace

void write_golden_case(std::ostream& out, const golden_case& golden) {
  out << "case " << golden.name << '\n';
  out << "parameters " << golden.parameters << '\n';
  out << "sample_interval " << pattern_of(golden.sample_interval) << "  # " << golden.sample_interval << '\n';
  out << "bit_time " << pattern_of(golden.bit_time) << "  # " << golden.bit_time << '\n';
  out << "blocks";
  for (long block : golden.blocks) out << ' ' << block;
  out << '\n';
  write_samples(out, "input", golden.input);
  write_samples(out, "output", golden.output);
  out << "end\n";
}

bool read_golden_cases(const std::string& path, std::vector<golden_case>& cases, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  golden_reader reader(in);
  if (reader.read_all(cases)) return true;
  error = path + ", " + reader.error();
  return false;
}

}  // namespace tapline_test
