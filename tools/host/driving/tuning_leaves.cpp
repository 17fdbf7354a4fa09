#include "tools/host/driving/tuning_leaves.h"

#include <algorithm>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

bool has_value(const ami_node& node, const char* child, const char* value) {
  const ami_node* entry = node.child(child);
  return entry != nullptr && !entry->values.empty() && entry->values[0] == value;
}

bool is_float_input(const ami_node& node) {
  return (has_value(node, "Usage", "In") || has_value(node, "Usage", "InOut")) &&
         has_value(node, "Type", "Float") && node.child("Range") != nullptr;
}

[[noreturn]] void bad_leaf(const std::string& file_name, const ami_node& node, const std::string& path,
                           const std::string& problem) {
  throw host_error(exit_code::bad_input,
                   file_name + ":" + std::to_string(node.line) + ": parameter '" + path + "' " + problem);
}

// (Range min max) with (Default v), or the legacy (Range typ min max).
tuning_leaf leaf_of(const ami_node& node, const std::string& path, const std::string& file_name) {
  const ami_node& range = *node.child("Range");
  const ami_node* fallback = node.child("Default");
  bool legacy = range.values.size() >= 3;
  if (range.values.size() < 2) bad_leaf(file_name, node, path, "has a Range without min and max");
  tuning_leaf leaf;
  leaf.path = path;
  std::size_t bounds = legacy ? 1 : 0;
  leaf.lower = finite_value(range, bounds, path, file_name);
  leaf.upper = finite_value(range, bounds + 1, path, file_name);
  if (leaf.lower > leaf.upper) bad_leaf(file_name, node, path, "has a Range whose min exceeds its max");
  if (legacy) leaf.typical_offset = range.value_offsets[0];
  if (fallback != nullptr && !fallback->values.empty()) leaf.default_offset = fallback->value_offsets[0];
  if (!leaf.default_offset && !legacy) bad_leaf(file_name, node, path, "has no Default");
  leaf.value = finite_value(leaf.default_offset ? *fallback : range, 0, path, file_name);
  return leaf;
}

void collect(const ami_node& node, const std::string& path, const std::string& file_name,
             std::vector<tuning_leaf>& leaves) {
  if (node.child("Usage") != nullptr) {
    if (is_float_input(node)) leaves.push_back(leaf_of(node, path, file_name));
    return;
  }
  for (const ami_node& child : node.children) collect(child, path + "." + child.name, file_name, leaves);
}

tuning_leaf& leaf_named(std::vector<tuning_leaf>& leaves, const std::string& option, const std::string& path,
                        const std::string& file_name) {
  auto found =
      std::find_if(leaves.begin(), leaves.end(), [&](const tuning_leaf& l) { return l.path == path; });
  if (found == leaves.end())
    throw host_error(
        exit_code::bad_command_line,
        option + " " + path + ": no Model_Specific float parameter of that name in " + file_name);
  return *found;
}

void hold(tuning_leaf& leaf, const std::string& text) {
  std::optional<double> value = read_double(text);
  if (!value || *value < leaf.lower || *value > leaf.upper)
    throw host_error(exit_code::bad_command_line, "--fix " + leaf.path + "=" + text + ": not a number from " +
                                                      tap_value_text(leaf.lower) + " to " +
                                                      tap_value_text(leaf.upper));
  leaf.value = *value;
  leaf.free = false;
}

}  // namespace

std::vector<tuning_leaf> tuning_leaves(const ami_node& root, const std::string& file_name,
                                       const std::vector<parameter_choice>& fixed,
                                       const std::vector<std::string>& free_names) {
  std::vector<tuning_leaf> leaves;
  if (const ami_node* model_specific = root.child("Model_Specific"))
    for (const ami_node& child : model_specific->children) collect(child, child.name, file_name, leaves);
  if (leaves.empty())
    throw host_error(exit_code::bad_input, file_name +
                                               ": no Model_Specific parameter of Usage In, Type Float and a "
                                               "Range, so there is nothing to tune");
  if (!free_names.empty()) {
    for (tuning_leaf& leaf : leaves) leaf.free = false;
    for (const std::string& name : free_names) leaf_named(leaves, "--free", name, file_name).free = true;
  }
  for (const parameter_choice& choice : fixed)
    hold(leaf_named(leaves, "--fix", choice.path, file_name), choice.value);
  return leaves;
}

std::string tap_value_text(double value) {
  char buffer[32];
  return std::string(format_exact(value == 0.0 ? kSmallestWrittenTap : value, buffer));
}

std::string tuned_ami_text(const std::string& text, const std::vector<tuning_leaf>& leaves,
                           const std::vector<double>& values) {
  struct edit {
    std::size_t offset;
    std::string value;
  };
  std::vector<edit> edits;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    for (std::optional<std::size_t> offset : {leaves[i].default_offset, leaves[i].typical_offset})
      if (offset) edits.push_back({*offset, tap_value_text(values[i])});
  }
  // From the end, so that each offset still points at its value.
  std::sort(edits.begin(), edits.end(), [](const edit& a, const edit& b) { return a.offset > b.offset; });
  std::string tuned = text;
  for (const edit& e : edits) {
    std::size_t end = tuned.find_first_of(" \t\r\n()\"", e.offset);
    tuned.replace(e.offset, end - e.offset, e.value);
  }
  return tuned;
}

std::vector<parameter_choice> leaf_choices(const std::vector<tuning_leaf>& leaves,
                                           const std::vector<double>& values) {
  std::vector<parameter_choice> choices;
  for (std::size_t i = 0; i < leaves.size(); ++i)
    choices.push_back({leaves[i].path, tap_value_text(values[i])});
  return choices;
}

}  // namespace tapline::host
