#include "tools/host/driving/ami_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "tools/host/base/host_error.h"
#include "tools/host/base/input_file.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

const ami_node* ami_node::child(std::string_view child_name) const {
  auto found = std::find_if(children.begin(), children.end(),
                            [&](const ami_node& node) { return node.name == child_name; });
  return found == children.end() ? nullptr : &*found;
}

namespace {

// A recursive-descent reader over the file's text; line counts from 1.
class ami_reader {
 public:
  ami_reader(std::string_view text, const std::string& file_name) : text_(text), file_name_(file_name) {}

  ami_node read_file() {
    refuse_nul_bytes();
    skip_blanks();
    if (at_end()) fail("expected '(' and the model's root name, found an empty file");
    if (peek() != '(') fail("expected '(' to open the model's root, found " + describe_next());
    ami_node root = read_node();
    skip_trailing_comments();
    if (!at_end())
      fail("expected the end of the file after the root's closing ')', found " + describe_next());
    return root;
  }

 private:
  ami_node read_node() {
    int open_line = line_;
    if (++depth_ > kMaxAmiNesting)
      fail("nested too deeply (more than " + std::to_string(kMaxAmiNesting) + " levels)");
    ++position_;  // the '('
    skip_blanks();
    if (at_end() || peek() == '(' || peek() == ')' || peek() == '"')
      fail("expected a name after '(', found " + describe_next());
    ami_node node;
    node.name = read_word();
    node.line = open_line;
    for (;;) {
      skip_blanks();
      if (at_end())
        fail("expected ')' to close '(" + node.name + "' from line " + std::to_string(open_line) +
             ", found the end of the file");
      char next = peek();
      if (next == ')') {
        ++position_;
        --depth_;
        return node;
      }
      if (next == '(') {
        node.children.push_back(read_node());
      } else {
        node.value_offsets.push_back(position_);
        node.value_lines.push_back(line_);
        node.values.push_back(next == '"' ? read_quoted() : read_word());
      }
    }
  }

  std::string read_word() {
    std::size_t start = position_;
    while (!at_end() && !is_blank(peek()) && peek() != '(' && peek() != ')' && peek() != '"') ++position_;
    return std::string(text_.substr(start, position_ - start));
  }

  std::string read_quoted() {
    int open_line = line_;
    std::size_t start = position_++;
    while (!at_end() && peek() != '"') advance();
    if (at_end()) {
      line_ = open_line;
      fail("expected a closing '\"' for the text that starts here");
    }
    ++position_;
    return std::string(text_.substr(start, position_ - start));
  }

  // The model reads the parameter string only up to a NUL, so one would
  // silently cut off every parameter after it.
  void refuse_nul_bytes() {
    std::size_t nul = text_.find('\0');
    if (nul == std::string_view::npos) return;
    line_ +=
        static_cast<int>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(nul), '\n'));
    fail("found a NUL byte; a .ami file holds text only");
  }

  void skip_blanks() {
    while (!at_end() && is_blank(peek())) advance();
  }

  // After the root, lines starting with '|' are comments (a tuned file's link block).
  void skip_trailing_comments() {
    for (skip_blanks(); !at_end() && peek() == '|'; skip_blanks())
      while (!at_end() && peek() != '\n') advance();
  }

  void advance() {
    if (text_[position_] == '\n') ++line_;
    ++position_;
  }

  std::string describe_next() const {
    if (at_end()) return "the end of the file";
    return "'" + std::string(1, peek()) + "'";
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw host_error(exit_code::bad_input, file_name_ + ":" + std::to_string(line_) + ": " + what);
  }

  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  bool at_end() const { return position_ >= text_.size(); }
  char peek() const { return text_[position_]; }

  std::string_view text_;
  const std::string& file_name_;
  std::size_t position_ = 0;
  int line_ = 1;
  int depth_ = 0;
};

bool is_parameter(const ami_node& node) { return node.child("Usage") != nullptr; }

// Entries such as (Description "...") hold neither a Usage nor nested
// parameters; they describe the branch they stand in.
bool is_branch(const ami_node& node) { return !is_parameter(node) && !node.children.empty(); }

bool is_input(const ami_node& parameter) {
  const auto& usage = parameter.child("Usage")->values;
  return !usage.empty() && (usage[0] == "In" || usage[0] == "InOut");
}

// One value of the file: the entry that holds it and its place among the entry's values.
struct held_value {
  const ami_node* entry;
  std::size_t index;
  const std::string& text() const { return entry->values[index]; }
};

// Default first, then Value; legacy files write "(Range typ min max)" or
// "(List typ ...)" and put the typical value first; "(Format Value v)" and its
// kin carry the format name before the values.
std::optional<held_value> default_value(const ami_node& parameter) {
  for (const char* holder : {"Default", "Value", "Range", "List"}) {
    const ami_node* entry = parameter.child(holder);
    bool range_of_new_style =
        std::string_view(holder) == "Range" && entry != nullptr && entry->values.size() < 3;
    if (entry != nullptr && !entry->values.empty() && !range_of_new_style) return held_value{entry, 0};
  }
  const ami_node* format = parameter.child("Format");
  if (format != nullptr && format->values.size() >= 2) return held_value{format, 1};
  return std::nullopt;
}

// Float or Integer when the parameter takes a number, else null. The model
// reads anything but a finite number there as no value at all (for
// tapline_rx, every later tap would move one UI earlier).
const std::string* numeric_type(const ami_node& parameter) {
  const ami_node* type = parameter.child("Type");
  bool numeric = type != nullptr && !type->values.empty() &&
                 (type->values[0] == "Float" || type->values[0] == "Integer");
  return numeric ? &type->values[0] : nullptr;
}

class parameter_string_builder {
 public:
  parameter_string_builder(const std::vector<parameter_choice>& choices, const std::string& file_name)
      : choices_(choices), used_(choices.size(), false), file_name_(file_name) {}

  // The entry's text, or empty when it holds no input parameter.
  std::string render(const ami_node& node, const std::string& path) {
    if (is_parameter(node)) return is_input(node) ? "(" + node.name + " " + value_of(node, path) + ")" : "";
    if (!is_branch(node)) return "";
    std::string inner;
    for (const ami_node& entry : node.children) {
      std::string text = render(entry, path + entry.name + ".");
      if (!text.empty()) inner += " " + text;
    }
    return inner.empty() ? "" : "(" + node.name + inner + ")";
  }

  void check_every_choice_used() const {
    for (std::size_t i = 0; i < choices_.size(); ++i) {
      if (!used_[i])
        throw host_error(exit_code::bad_command_line, "--set " + choices_[i].path +
                                                          ": no Model_Specific In or InOut parameter of that "
                                                          "name in " +
                                                          file_name_);
    }
  }

 private:
  std::string value_of(const ami_node& parameter, const std::string& dotted_path) {
    std::string path = dotted_path.substr(0, dotted_path.size() - 1);
    std::string chosen;
    for (std::size_t i = 0; i < choices_.size(); ++i) {
      if (choices_[i].path == path) {
        used_[i] = true;
        chosen = choices_[i].value;  // the last choice of a path wins
      }
    }
    if (!chosen.empty()) return checked_choice(parameter, path, chosen);
    std::optional<held_value> value = default_value(parameter);
    if (!value)
      throw host_error(exit_code::bad_input,
                       file_name_ + ":" + std::to_string(parameter.line) + ": parameter '" + path +
                           "' has no Default, Value, Range or List to take its value from");
    if (numeric_type(parameter) != nullptr) finite_value(*value->entry, value->index, path, file_name_);
    return value->text();
  }

  static std::string checked_choice(const ami_node& parameter, const std::string& path,
                                    const std::string& value) {
    const std::string* type = numeric_type(parameter);
    std::optional<double> number = read_double(value);
    if (type != nullptr && !(number && std::isfinite(*number)))
      throw host_error(
          exit_code::bad_command_line,
          "--set " + path + ": '" + value + "' is not a finite number (the parameter is " + *type + ")");
    return value;
  }

  const std::vector<parameter_choice>& choices_;
  std::vector<bool> used_;
  const std::string& file_name_;
};

}  // namespace

ami_node read_ami_text(std::string_view text, const std::string& file_name) {
  return ami_reader(text, file_name).read_file();
}

ami_node load_ami_file(const std::string& path) {
  std::optional<std::string> text = read_input_text(path, kAmiCap);
  if (!text) throw host_error(exit_code::bad_input, "cannot open the parameter file '" + path + "'");
  return read_ami_text(*text, path);
}

parameter_choice read_parameter_choice(std::string_view text) {
  std::size_t equals = text.find('=');
  bool has_name_and_value = equals != std::string_view::npos && equals > 0 && equals + 1 < text.size();
  bool value_is_one_token =
      has_name_and_value && text.find_first_of(" \t\r\n()", equals) == std::string_view::npos;
  if (!value_is_one_token)
    throw host_error(exit_code::bad_command_line,
                     "--set '" + std::string(text) + "': expected NAME=VALUE, e.g. fwd.tap1=1.2");
  return {std::string(text.substr(0, equals)), std::string(text.substr(equals + 1))};
}

std::string build_parameter_string(const ami_node& root, const std::vector<parameter_choice>& choices,
                                   const std::string& file_name) {
  parameter_string_builder builder(choices, file_name);
  std::string inner;
  if (const ami_node* model_specific = root.child("Model_Specific")) {
    for (const ami_node& entry : model_specific->children) {
      std::string text = builder.render(entry, entry.name + ".");
      if (!text.empty()) inner += " " + text;
    }
  }
  builder.check_every_choice_used();
  return "(" + root.name + inner + ")";
}

std::optional<std::string> reserved_value(const ami_node& root, std::string_view name) {
  const ami_node* reserved = root.child("Reserved_Parameters");
  const ami_node* parameter = reserved != nullptr ? reserved->child(name) : nullptr;
  std::optional<held_value> value = parameter != nullptr ? default_value(*parameter) : std::nullopt;
  if (!value) return std::nullopt;
  return value->text();
}

double finite_value(const ami_node& entry, std::size_t index, const std::string& parameter_path,
                    const std::string& file_name) {
  const std::string& text = entry.values[index];
  std::optional<double> number = read_double(text);
  if (!number || !std::isfinite(*number))
    throw host_error(exit_code::bad_input, file_name + ":" + std::to_string(entry.value_lines[index]) +
                                               ": parameter '" + parameter_path + "' has '" + text +
                                               "' where a finite number belongs");
  return *number;
}

}  // namespace tapline::host
