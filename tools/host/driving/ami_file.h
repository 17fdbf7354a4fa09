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
  std::vector<ami_node> children;

  const ami_node* child(std::string_view child_name) const;
};

// Reads the text of a .ami file into its tree. Throws host_error (bad input)
// naming file_name, the line and what was expected, e.g.
// "model.ami:7: expected ')' to close '(fwd' from line 3, found the end of the file".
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
// A choice that names no such parameter throws host_error (bad command line);
// a parameter without a default value throws host_error (bad input).
std::string build_parameter_string(const ami_node& root, const std::vector<parameter_choice>& choices,
                                   const std::string& file_name);

// The value of a Reserved_Parameters entry, e.g. Ignore_Bits; empty when the
// file does not declare it.
std::optional<std::string> reserved_value(const ami_node& root, std::string_view name);

}  // namespace tapline::host
