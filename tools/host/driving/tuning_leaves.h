#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/host/driving/ami_file.h"

namespace tapline::host {

// A Model_Specific parameter tune may move: Usage In or InOut, Type Float,
// with a Range; its value starts at its default and stays in lower..upper.
struct tuning_leaf {
  std::string path;  // below Model_Specific, with dots: fwd.tap1
  double value = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  bool free = true;  // false: held by --fix (value is the fixed one)
  // Where the default's text stands in the file, to write a tuned one there:
  // the Default entry's value and a legacy Range's typical value.
  std::optional<std::size_t> default_offset;
  std::optional<std::size_t> typical_offset;
};

// Every float leaf of the file, with --fix NAME=VALUE held and, when
// free_names is not empty, only those left free. Throws host_error: bad
// input for a file without float leaves, a Range with min > max, or a
// default or Range bound that is not a finite number (naming its line); bad
// command line for a --fix or --free naming no float leaf, or a --fix value
// that is not a number inside the Range.
std::vector<tuning_leaf> tuning_leaves(const ami_node& root, const std::string& file_name,
                                       const std::vector<parameter_choice>& fixed,
                                       const std::vector<std::string>& free_names);

// The value text written for a tap: never exactly 0, which the model's parser
// would drop (every later tap would move one UI earlier): 0 becomes 1e-9.
std::string tap_value_text(double value);
inline constexpr double kSmallestWrittenTap = 1e-9;

// The .ami text with each leaf's Default (and legacy typical) value replaced
// by tap_value_text(values[i]), every other byte unchanged.
std::string tuned_ami_text(const std::string& text, const std::vector<tuning_leaf>& leaves,
                           const std::vector<double>& values);

// The --set choices that give these values.
std::vector<parameter_choice> leaf_choices(const std::vector<tuning_leaf>& leaves,
                                           const std::vector<double>& values);

}  // namespace tapline::host
