// Arbitrary bytes as the text of a .ami file, read into its tree, then into
// the parameter string a run hands the model and the leaves tune moves. A
// malformed file must throw host_error (bad input) naming the file; nothing
// else may escape, and no nesting, however deep, may crash the reader.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/base/printable_text.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/tuning_leaves.h"

namespace {

using namespace tapline::host;
using tapline::fuzz::check;

const std::string kFileName = "fuzz.ami";

// Reading back what the host wrote itself must never fail.
template <typename Read>
bool reads_back(Read read) {
  try {
    read();
    return true;
  } catch (const host_error&) {
    return false;
  }
}

void check_parameter_string(const ami_node& root) {
  std::string parameters = build_parameter_string(root, {}, kFileName);
  check(parameters.find('\0') == std::string::npos, "the parameter string holds no NUL");
  // Names and values are the file's own words and quoted texts, so the
  // string is itself a tree the reader takes.
  check(reads_back([&] { read_ami_text(parameters, "parameters"); }), "the parameter string reads as a tree");
}

std::vector<double> values_of(const std::vector<tuning_leaf>& leaves) {
  std::vector<double> values;
  for (const tuning_leaf& leaf : leaves) {
    check(std::isfinite(leaf.lower) && std::isfinite(leaf.upper) && std::isfinite(leaf.value),
          "a leaf's range and value are finite");
    check(leaf.lower <= leaf.upper, "a leaf's range is in order");
    values.push_back(leaf.value);
  }
  return values;
}

// The tuned .ami, written with each leaf at its own value, reads back with
// the same leaves at the values as written.
void check_tuning_leaves(std::string_view text, const ami_node& root) {
  std::vector<tuning_leaf> leaves = tuning_leaves(root, kFileName, {}, {});
  std::vector<double> values = values_of(leaves);
  std::string tuned = tuned_ami_text(std::string(text), leaves, values);
  std::vector<tuning_leaf> reread;
  check(reads_back([&] { reread = tuning_leaves(read_ami_text(tuned, kFileName), kFileName, {}, {}); }),
        "the tuned .ami reads back");
  check(reread.size() == leaves.size(), "the tuned .ami holds the same leaves");
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    check(reread[i].path == leaves[i].path, "the tuned .ami keeps the leaves in order");
    check(reread[i].value == read_double(tap_value_text(values[i])), "a tuned leaf reads back as written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    ami_node root = read_ami_text(text, kFileName);
    check_parameter_string(root);
    check_tuning_leaves(text, root);
  } catch (const host_error& error) {
    check(error.code() == exit_code::bad_input, "a malformed file is a bad input");
    check(error.message().rfind(kFileName + ":", 0) == 0, "the message names the file");
    std::string shown = printable(error.message());
    check(shown.find_first_of("\x1b\n\r") == std::string::npos && shown.find('\0') == std::string::npos,
          "the printed message is one line without control bytes");
  }
  return 0;
}
