#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tools/host/base/text_file.h"
#include "tools/host/cli/commands.h"
#include "tools/host/cli/options.h"

namespace tapline::host {

namespace {

constexpr std::size_t kWidth = 80;
constexpr std::size_t kOptionColumn = 24;   // where an option's help starts
constexpr std::size_t kCommandColumn = 34;  // where a command's description starts
// The other commands' options are told apart from run's.
constexpr command kReference = command::run;

// `text` after `line` (already `column` wide), wrapped at kWidth with every
// further line starting at `column`.
std::string wrapped(std::string line, const std::string& text, std::size_t column) {
  std::string out;
  if (!line.empty() && line.size() + 2 > column) {
    out += line + "\n";
    line.clear();
  }
  line.resize(std::max(line.size(), column), ' ');
  bool fresh = true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t space = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, space - at);
    at = space + 1;
    if (!fresh && line.size() + 1 + word.size() > kWidth) {
      out += line + "\n";
      line = std::string(column, ' ');
      fresh = true;
    }
    line += (fresh ? "" : " ") + word;
    fresh = false;
  }
  return out + line + "\n";
}

std::vector<const option_spec*> options_of(command what) {
  std::vector<const option_spec*> options;
  for (const option_spec& option : option_table())
    if (takes(option.commands, what)) options.push_back(&option);
  return options;
}

std::string option_help(const option_spec& option) {
  std::string help = option.help;
  if (*option.fallback) help += std::string(" (default: ") + option.fallback + ")";
  return wrapped("  " + option_synopsis(option), help, kOptionColumn);
}

std::string options_help(const std::vector<const option_spec*>& options) {
  std::string text;
  for (const option_spec* option : options) text += option_help(*option);
  return text;
}

// "  tapline NAME USAGE" for each form of the command, the description
// after the last.
std::string usage_lines(const command_tool& tool) {
  std::string name = "  tapline " + std::string(command_name(tool.what));
  std::vector<std::string> forms = split(tool.usage, '\n');
  std::string text;
  for (std::size_t i = 0; i + 1 < forms.size(); ++i) text += name + " " + forms[i] + "\n";
  std::string last = forms.back().empty() ? name : name + " " + forms.back();
  return text + wrapped(last, tool.description, kCommandColumn);
}

// "--a, --b and --c".
std::string name_list(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// A command's options set apart from run's: those of its own, after a
// heading naming the ones it shares with run.
std::string own_options_help(command what) {
  std::vector<const option_spec*> own;
  std::vector<std::string> shared;
  std::set<std::string> names;
  for (const option_spec* option : options_of(what)) {
    names.insert(option->name);
    if (takes(option->commands, kReference))
      shared.push_back(option->name);
    else
      own.push_back(option);
  }
  bool every_one = true;
  for (const option_spec* option : options_of(kReference)) every_one &= names.count(option->name) > 0;
  std::string reference(command_name(kReference));
  std::string heading = "Options of " + std::string(command_name(what)) +
                        (every_one        ? " (and every other option of " + reference + "):"
                         : shared.empty() ? ":"
                                          : " (with " + name_list(shared) + " of " + reference + "):");
  return "\n" + wrapped("", heading, 0) + options_help(own);
}

std::string overview(std::span<const command_tool> tools) {
  std::string text =
      "tapline: drives an IBIS-AMI receiver model the way a channel simulator does.\n\nCommands:\n";
  for (const command_tool& tool : tools) text += usage_lines(tool);
  std::string together;
  std::vector<command> apart;
  for (const command_tool& tool : tools) {
    bool same = options_of(tool.what) == options_of(kReference);
    if (same) together += (together.empty() ? "" : " and ") + std::string(command_name(tool.what));
    if (!same && !options_of(tool.what).empty()) apart.push_back(tool.what);
  }
  text += "\nOptions of " + together + ":\n" + options_help(options_of(kReference));
  for (command what : apart) text += own_options_help(what);
  return text +
         "\nOptions take their value as --bits 2000 or --bits=2000. A command refuses the\n"
         "options it does not take; tapline help COMMAND (or tapline COMMAND --help)\n"
         "lists the ones it takes.\n"
         "\nExit codes: 0 success, 2 bad command line, 3 bad input file, 4 model failure,\n"
         "5 output file not written, 6 tune: no stable tap set opens the eye,\n"
         "7 sweep: some cases failed (each is a row with its error).\n";
}

std::string command_help(const command_tool& tool) {
  std::string text = usage_lines(tool);
  std::vector<const option_spec*> options = options_of(tool.what);
  if (!options.empty()) text += "\nOptions:\n" + options_help(options);
  return text;
}

}  // namespace

int help_command(const command_line& options, std::span<const command_tool> tools) {
  std::string text;
  for (const command_tool& tool : tools)
    if (options.topic == tool.what) text = command_help(tool);
  write_standard_output(text.empty() ? overview(tools) : text);
  return 0;
}

int version_command(const command_line&) {
  write_standard_output("tapline " TAPLINE_VERSION "\n");
  return 0;
}

}  // namespace tapline::host
