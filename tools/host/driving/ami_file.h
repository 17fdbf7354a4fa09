#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tapline::host {

// One parenthesised entry of an IBIS-AMI parameter file: its name, the plain
// values after the name (quoted strings keep their quotes), and the nested
// entries. "(tap0 (Usage In) (Default 1.4))" has name tap0 and two children.
struct ami_node {
  std::string name;
  int line = 0;
  std::vector<std::string> values;
  std::vector<std::size_t> value_offsets;  // where each value starts in the file's text
  std::vector<int> value_lines;            // the line each value starts on
  std::vector<ami_node> children;

  const ami_node* child(std::string_view child_name) const;
};

// The deepest nesting read_ami_text takes, the root being level 1: far
// beyond any real .ami, and shallow enough for the recursive walks over the tree.
inline constexpr int kMaxAmiNesting = 256;

// Reads the text of a .ami file into its tree. Throws host_error (bad input)
// naming file_name, the line and what was expected, e.g.
// "model.ami:7: expected ')' to close '(fwd' from line 3, found the end of the file";
// also for a NUL byte anywhere (the model would read the parameter string
// only up to it) and for nesting deeper than kMaxAmiNesting.
ami_node read_ami_text(std::string_view text, const std::string& file_name);

// read_ami_text on the file at path (any kind of input, up to 16 MB; a
// byte-order mark skipped); a missing, unreadable or longer file, or a
// directory, is a bad input.
ami_node load_ami_file(const std::string& path);

// A value chosen by the user for one Model_Specific parameter, named by its
// path below Model_Specific with dots, e.g. fwd.tap1.
struct parameter_choice {
  std::string path;
  std::string value;
  bool operator==(const parameter_choice&) const = default;
};

// Parses "fwd.tap1=1.2"; throws host_error (bad command line) for text
// without a name, an '=' or a value.
parameter_choice read_parameter_choice(std::string_view text);

// The parameter string a simulator hands to AMI_Init: the root name, then
// every Model_Specific parameter of Usage In or InOut with its default (or
// chosen) value, nested as in the file:
// "(tapline_rx (fwd (tap0 -0.17) (tap1 1.4)) (bwd (tap1 -0.73)))".
// A choice that names no such parameter, or gives a Float or Integer
// parameter anything but a finite number, throws host_error (bad command
// line); a parameter without a default value, or whose Float or Integer
// default is not a finite number, throws host_error (bad input).
std::string build_parameter_string(const ami_node& root, const std::vector<parameter_choice>& choices,
                                   const std::string& file_name);

// The value of a Reserved_Parameters entry, e.g. Ignore_Bits; empty when the
// file does not declare it.
std::optional<std::string> reserved_value(const ami_node& root, std::string_view name);

// The number held by entry's index-th value, e.g. the 1.4 of "(Default 1.4)"
// in parameter_path. A value that is not a finite number throws host_error
// (bad input) naming file_name and the value's line:
// "model.ami:9: parameter 'fwd.tap1' has 'nan' where a finite number belongs".
double finite_value(const ami_node& entry, std::size_t index, const std::string& parameter_path,
                    const std::string& file_name);

}  // namespace tapline::host
