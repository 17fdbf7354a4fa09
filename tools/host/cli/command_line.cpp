#include "tools/host/cli/command_line.h"

#include <algorithm>
#include <utility>

#include "tools/host/analysis/eye_measure.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/cli/options.h"
#include "tools/host/driving/link_front_end.h"

namespace tapline::host {

namespace {

constexpr std::size_t kMostTxFfeTaps = 64;

constexpr std::pair<std::string_view, command> kCommandNames[] = {
    {"help", command::help}, {"--version", command::version}, {"params", command::params},
    {"run", command::run},   {"demo", command::demo},         {"channel", command::channel},
    {"tune", command::tune}, {"sweep", command::sweep},       {"--help", command::help},
    {"-h", command::help}};

command command_named(const std::string& name) {
  for (const auto& [word, what] : kCommandNames)
    if (word == name) return what;
  throw host_error(exit_code::bad_command_line, "unknown command '" + name + "' (try: tapline help)");
}

bool asks_for_help(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin() + 1, arguments.end(),
                     [](const std::string& argument) { return argument == "--help" || argument == "-h"; });
}

// params takes its .ami file, channel its Touchstone file and help the
// command it explains without an option name.
bool take_positional(command_line& options, const std::string& argument) {
  if (options.what == command::params && !options.run.link.ami_path) {
    options.run.link.ami_path = argument;
    return true;
  }
  if (options.what == command::channel && !options.run.link.channel_path) {
    options.run.link.channel_path = argument;
    return true;
  }
  if (options.what == command::help && !options.topic) {
    options.topic = command_named(argument);
    return true;
  }
  return false;
}

[[noreturn]] void unknown_option(const std::string& argument) {
  throw host_error(exit_code::bad_command_line, "unknown option '" + argument + "' (try: tapline help)");
}

// The entry of the option an argument names, refusing one the command does not take.
const option_spec& option_named(command what, const std::string& name, const std::string& argument) {
  if (const option_spec* option = option_of(what, name)) return *option;
  if (!is_option_name(name)) unknown_option(argument);
  std::string command(command_name(what));
  throw host_error(exit_code::bad_command_line,
                   command + " does not take " + name + " (try: tapline help " + command + ")");
}

// The statistical eye takes jitter up to 1 UI rms and 4 UI of dual Dirac:
// beyond, the sampling instant wanders over whole symbols.
void check_jitter(const command_line& options) {
  double shortest_ui = options.run.link.bit_time;
  for (double ui : options.sweep.bit_time_list) shortest_ui = std::min(shortest_ui, ui);
  if (options.run.eye.rj > shortest_ui)
    throw host_error(exit_code::bad_command_line, "--rj: " + printed("%.6g", options.run.eye.rj) +
                                                      " s is more than one UI rms (--bit-time " +
                                                      printed("%.6g", shortest_ui) + " s)");
  if (options.run.eye.dj > 4.0 * shortest_ui)
    throw host_error(exit_code::bad_command_line, "--dj: " + printed("%.6g", options.run.eye.dj) +
                                                      " s is more than four UI (--bit-time " +
                                                      printed("%.6g", shortest_ui) + " s)");
}

// Each aggressor sends a PRBS of its own, so there is no crosstalk to add
// to a recorded waveform; a phase, when given, is given for every aggressor.
void check_aggressor_options(const command_line& options) {
  if (!options.run.link.aggressors.empty() && options.run.stimulus.input_path)
    throw host_error(exit_code::bad_command_line,
                     "--aggressor adds crosstalk to a PRBS pattern: leave out --input");
  if (!options.run.link.aggressor_phases.empty() &&
      options.run.link.aggressor_phases.size() != options.run.link.aggressors.size())
    throw host_error(exit_code::bad_command_line,
                     "--aggressor-phase is given " +
                         std::to_string(options.run.link.aggressor_phases.size()) + " times for " +
                         std::to_string(options.run.link.aggressors.size()) +
                         " aggressors: give it once per --aggressor, in the same order");
}

// A PRBS run's eyes measure the bits after those left out.
void check_ignored_bits(const command_line& options) {
  const stimulus_settings& stimulus = options.run.stimulus;
  bool sends_bits =
      !stimulus.input_path && stimulus.time_domain && (options.what != command::sweep || stimulus.bits_given);
  if (!stimulus.ignore_bits || !sends_bits ||
      stimulus.bits - *stimulus.ignore_bits >= kFewestEyeUnitIntervals)
    return;
  throw host_error(exit_code::bad_command_line, "--ignore-bits " + std::to_string(*stimulus.ignore_bits) +
                                                    " leaves fewer than " +
                                                    std::to_string(kFewestEyeUnitIntervals) + " of --bits " +
                                                    std::to_string(stimulus.bits) + " for the eye");
}

// The Tx FFE's taps are judged as a set, once every option is read.
void check_tx_ffe_of(const link_settings& link) {
  if (link.tx_ffe_main && link.tx_ffe_taps.empty())
    throw host_error(exit_code::bad_command_line, "--tx-ffe-main needs --tx-ffe");
  if (link.tx_ffe_taps.size() > kMostTxFfeTaps || link.aggressor_tx_ffe_taps.size() > kMostTxFfeTaps)
    throw host_error(exit_code::bad_command_line,
                     "--tx-ffe, --aggressor-tx-ffe: more than " + std::to_string(kMostTxFfeTaps) + " taps");
  blocks_of(link);
}

// sweep: each Tx FFE of its lists as its cases take it, --tx-ffe with the
// sweep's --tx-ffe-main.
void check_swept_tx_ffe(const command_line& options) {
  bool swept = false;
  for (const auto& [name, values] : options.sweep.link_lists) {
    bool victim = name == "--tx-ffe";
    if (!victim && name != "--aggressor-tx-ffe") continue;
    swept = swept || victim;
    const option_spec& option = *option_of(command::run, name);
    for (const std::string& value : values) {
      command_line one;
      if (victim) one.run.link.tx_ffe_main = options.run.link.tx_ffe_main;
      option.set(one, read_option_value(option, value));
      check_tx_ffe_of(one.run.link);
    }
  }
  if (options.run.link.tx_ffe_main && !swept)
    throw host_error(exit_code::bad_command_line, "--tx-ffe-main needs --tx-ffe");
}

void check_tx_ffe(const command_line& options) {
  if (options.what == command::sweep)
    check_swept_tx_ffe(options);
  else
    check_tx_ffe_of(options.run.link);
}

// A grid given for a block the tune does not search would go unused.
void check_tune_grids(const command_line& options) {
  const link_tune_grid& grid = options.tune.grid;
  const link_tune_grid defaults;
  if (!options.tune.tune_tx && (grid.tx != defaults.tx || grid.lowest_main != defaults.lowest_main))
    throw host_error(exit_code::bad_command_line, "--tune-tx-grid needs --tune-tx");
  if (!options.tune.tune_ctle && (grid.gdc_db != defaults.gdc_db || grid.gdc2_db != defaults.gdc2_db))
    throw host_error(exit_code::bad_command_line, "--tune-ctle-grid needs --tune-ctle");
}

void check_combination(const command_line& options) {
  if (options.what == command::params && !options.run.link.ami_path)
    throw host_error(exit_code::bad_command_line, "params needs a .ami file: tapline params MODEL.ami");
  if (options.what == command::channel && !options.run.link.channel_path)
    throw host_error(exit_code::bad_command_line,
                     "channel needs a Touchstone file: tapline channel FILE.s4p");
  if (options.what == command::sweep && options.sweep.channel_list.empty() && !options.sweep.collect_dir)
    throw host_error(exit_code::bad_command_line,
                     "sweep needs a channel: tapline sweep --channel A.s4p [--channel B.s4p+C.s4p]...");
  if (options.sweep.emit_commands_dir && options.sweep.collect_dir)
    throw host_error(
        exit_code::bad_command_line,
        "--emit-commands writes the commands and --collect reads their results: give one of them");
  if (!options.run.stimulus.time_domain && (options.run.outputs.svg_path || options.run.outputs.report_path))
    throw host_error(exit_code::bad_command_line,
                     "--statistical-only draws no eye diagram: leave out --svg and --report");
  if (options.run.stimulus.input_through_channel && !options.run.stimulus.input_path)
    throw host_error(exit_code::bad_command_line, "--input-through-channel needs --input");
  check_jitter(options);
  check_aggressor_options(options);
  check_ignored_bits(options);
  check_tx_ffe(options);
  check_tune_grids(options);
}

}  // namespace

std::string_view command_name(command what) {
  for (const auto& [word, named] : kCommandNames)
    if (named == what) return word;
  return "help";
}

command_line read_command_line(const std::vector<std::string>& arguments) {
  command_line options;
  if (arguments.empty()) return options;
  options.what = command_named(arguments[0]);
  if (asks_for_help(arguments)) {
    options.topic = options.what;
    options.what = command::help;
    return options;
  }
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) != 0 && take_positional(options, argument)) continue;
    std::size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    const option_spec& option = option_named(options.what, name, argument);
    bool flag = option.rule.kind == value_kind::flag;
    if (flag && equals != std::string::npos) unknown_option(argument);
    if (!flag && equals == std::string::npos && i + 1 == arguments.size())
      throw host_error(exit_code::bad_command_line, name + " needs a value");
    std::string value = flag                          ? ""
                        : equals == std::string::npos ? arguments[++i]
                                                      : argument.substr(equals + 1);
    option.set(options, read_option_value(option, value));
  }
  check_combination(options);
  return options;
}

std::vector<std::string> command_arguments(const command_line& options) {
  std::vector<std::string> arguments{std::string(command_name(options.what))};
  if (options.topic) arguments.emplace_back(command_name(*options.topic));
  for (const option_spec& option : option_table()) {
    if (!takes(option.commands, options.what)) continue;
    for (const std::string& value : option.written(options)) {
      arguments.emplace_back(option.name);
      if (option.rule.kind != value_kind::flag) arguments.push_back(value);
    }
  }
  return arguments;
}

std::vector<std::string> zero_value_warnings(const run_settings& options) {
  std::vector<std::string> warnings;
  for (const parameter_choice& choice : options.link.choices) {
    std::optional<double> value = read_double(choice.value);
    if (value && *value == 0.0)
      warnings.push_back("warning: --set " + choice.path + "=" + choice.value +
                         ": the model drops zero taps, so every later tap moves one UI earlier; use a tiny "
                         "value such as 1e-9");
  }
  return warnings;
}

}  // namespace tapline::host
