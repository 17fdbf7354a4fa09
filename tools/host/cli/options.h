#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tools/host/cli/command_line.h"

namespace tapline::host {

// The commands that take an option, one bit per command.
using command_set = unsigned;

constexpr command_set taken_by(std::initializer_list<command> commands) {
  command_set set = 0;
  for (command what : commands) set |= 1u << static_cast<unsigned>(what);
  return set;
}

constexpr bool takes(command_set set, command what) { return (set & taken_by({what})) != 0; }

enum class value_kind { flag, text, whole, real, named };

// What an option's value must be. A bad value is refused as
// "NAME: 'VALUE' is not EXPECTED", EXPECTED built from the rule.
struct value_rule {
  value_kind kind = value_kind::text;
  const char* what = "";  // real and named: "a time in seconds", "a modulation"
  double lowest = 0.0;
  double highest = 0.0;
  bool below_highest = false;           // the range stops short of highest
  bool range_stated = true;             // real: EXPECTED names the range
  bool listed = false;                  // a comma-separated list, each item read by the rule
  std::vector<const char*> names = {};  // named: the values it takes, in any case
};

// A value as read: its text and, for numbers and names, one number per item
// (the number, or the index of the name). Whole numbers stay exact in a
// double: every range is far below 2^53.
struct option_value {
  std::string text;
  std::vector<double> numbers;
};

// One option of one or more commands: what it reads, what it means, where
// it goes in the settings and how it is written back as arguments.
struct option_spec {
  const char* name;        // "--bits"
  const char* value_name;  // "N" in the help; empty for a flag
  value_rule rule;
  const char* help;
  const char* fallback;  // the default as the help and tools/README.md state it; empty for none
  command_set commands;
  void (*set)(command_line& options, const option_value& value);
  // The values that give the setting back, one "NAME VALUE" each (a flag:
  // one "NAME" per item); empty when the setting is its default.
  std::vector<std::string> (*written)(const command_line& options);
};

// Every option, in the order a case of sweep --emit-commands writes them.
// A name may have several entries (sweep reads --bit-time as a list, tune
// has its own noise default), but never two for the same command.
const std::vector<option_spec>& option_table();

// The entry of `name` for command `what`, or null when `what` takes no
// option of that name.
const option_spec* option_of(command what, std::string_view name);

// Whether some command takes an option of that name.
bool is_option_name(std::string_view name);

// Reads the text given for `option` by its rule; throws host_error (bad
// command line) for a value the rule refuses.
option_value read_option_value(const option_spec& option, const std::string& text);

// The option's value as typed, e.g. "--bits N" or "--json".
std::string option_synopsis(const option_spec& option);

// The pieces of `text` between the separators, e.g. the items of a
// comma-separated value; "a,,b" gives three, "" one empty piece.
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace tapline::host
