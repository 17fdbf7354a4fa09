#include "tools/host/cli/command_line.h"

#include <algorithm>
#include <functional>
#include <map>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/signals/stimulus.h"

namespace tapline::host {

namespace {

constexpr int kMaxSamplesPerUi = 4096;
constexpr std::int64_t kMaxBits = 100'000'000;
constexpr long kMaxBlockSize = 1L << 26;
constexpr int kMaxThreads = 1024;

[[noreturn]] void reject(const std::string& option, const std::string& value, const std::string& expected) {
  throw host_error(exit_code::bad_command_line, option + ": '" + value + "' is not " + expected);
}

std::int64_t whole_number(const std::string& option, const std::string& value, std::int64_t lowest,
                          std::int64_t highest) {
  std::optional<std::int64_t> number = read_integer(value);
  if (!number || *number < lowest || *number > highest)
    reject(option, value, "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest));
  return *number;
}

// Wide enough for any link, narrow enough that the sample interval stays a
// normal double.
constexpr double kShortestBitTime = 1e-15;
constexpr double kLongestBitTime = 1.0;

double bit_time_seconds(const std::string& option, const std::string& value) {
  std::optional<double> number = read_double(value);
  if (!number || !(*number >= kShortestBitTime && *number <= kLongestBitTime))
    reject(option, value, "a time in seconds from 1e-15 to 1");
  return *number;
}

double frequency_hz(const std::string& option, const std::string& value) {
  std::optional<double> number = read_double(value);
  if (!number || !(*number >= 0.0 && *number < 1e15)) reject(option, value, "a frequency in Hz");
  return *number;
}

double bit_error_ratio(const std::string& option, const std::string& value) {
  std::optional<double> number = read_double(value);
  if (!number || !(*number >= 1e-30 && *number <= 0.1))
    reject(option, value, "a bit error ratio from 1e-30 to 0.1");
  return *number;
}

double noise_volts(const std::string& option, const std::string& value) {
  std::optional<double> number = read_double(value);
  if (!number || !(*number >= 0.0 && *number <= 1.0))
    reject(option, value, "an rms noise in volts from 0 to 1");
  return *number;
}

double jitter_seconds(const std::string& option, const std::string& value) {
  std::optional<double> number = read_double(value);
  if (!number || !(*number >= 0.0 && *number <= 1.0)) reject(option, value, "a time in seconds from 0 to 1");
  return *number;
}

double symbol_phase_ui(const std::string& option, const std::string& value) {
  std::optional<double> number = read_double(value);
  if (!number || !(*number >= 0.0 && *number < 1.0)) reject(option, value, "a phase in UI from 0 up to 1");
  return *number;
}

sample_format format_named(const std::string& option, const std::string& value) {
  if (value == "text") return sample_format::text;
  if (value == "f64") return sample_format::float64;
  reject(option, value, "a sample format (text or f64)");
}

std::vector<std::string> comma_separated(const std::string& text) {
  std::vector<std::string> items;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t comma = std::min(text.find(',', at), text.size());
    items.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return items;
}

// sweep takes "--bit-time 25e-12,18.8e-12"; the other commands one time.
void read_bit_times(command_line& o, const std::string& option, const std::string& value) {
  if (o.what != command::sweep) {
    o.run.link.bit_time = bit_time_seconds(option, value);
    return;
  }
  for (const std::string& item : comma_separated(value))
    o.sweep.bit_time_list.push_back(bit_time_seconds(option, item));
  o.run.link.bit_time = o.sweep.bit_time_list.front();
}

// sweep takes "--set fwd.tap1=1.2,1.4": each value a case.
void read_set(command_line& o, const std::string&, const std::string& value) {
  parameter_choice choice = read_parameter_choice(value);
  if (o.what != command::sweep) {
    o.run.link.choices.push_back(choice);
    return;
  }
  std::vector<std::string> values = comma_separated(choice.value);
  for (const std::string& item : values) read_parameter_choice(choice.path + "=" + item);
  o.sweep.set_lists.emplace_back(choice.path, values);
}

using option_reader = std::function<void(command_line&, const std::string& option, const std::string& value)>;

const std::map<std::string, option_reader>& options_with_values() {
  static const std::map<std::string, option_reader> kOptions{
      {"--model",
       [](command_line& o, const std::string&, const std::string& v) { o.run.link.model_path = v; }},
      {"--ami",
       [](command_line& o, const std::string&, const std::string& v) {
         o.run.link.ami_path = v;
         o.sweep.ami_list.push_back(v);
       }},
      {"--set", read_set},
      {"--input",
       [](command_line& o, const std::string&, const std::string& v) { o.run.stimulus.input_path = v; }},
      {"--input-format", [](command_line& o, const std::string& n,
                            const std::string& v) { o.run.stimulus.input_format = format_named(n, v); }},
      {"--channel",
       [](command_line& o, const std::string&, const std::string& v) {
         o.run.link.channel_path = v;
         o.sweep.channel_list.push_back(v);
       }},
      {"--prbs",
       [](command_line& o, const std::string& n, const std::string& v) {
         std::optional<std::int64_t> order = read_integer(v);
         if (!order || !is_prbs_order(static_cast<int>(*order))) reject(n, v, "a PRBS order (7, 15 or 31)");
         o.run.stimulus.prbs_order = static_cast<int>(*order);
       }},
      {"--bits",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.run.stimulus.bits = whole_number(n, v, 2, kMaxBits);
         o.run.stimulus.bits_given = true;
       }},
      {"--bit-time", read_bit_times},
      {"--samples-per-ui",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.run.link.samples_per_ui = static_cast<int>(whole_number(n, v, 1, kMaxSamplesPerUi));
       }},
      {"--block-size",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.run.link.block_size = static_cast<long>(whole_number(n, v, 1, kMaxBlockSize));
       }},
      {"--ignore-bits",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.run.stimulus.ignore_bits = whole_number(n, v, 0, kMaxBits);
       }},
      {"--output",
       [](command_line& o, const std::string&, const std::string& v) { o.run.outputs.output_path = v; }},
      {"--ports", [](command_line& o, const std::string&, const std::string& v) { o.run.link.ports = v; }},
      {"--report",
       [](command_line& o, const std::string&, const std::string& v) { o.run.outputs.report_path = v; }},
      {"--ber", [](command_line& o, const std::string& n,
                   const std::string& v) { o.run.eye.ber = bit_error_ratio(n, v); }},
      {"--noise-rms", [](command_line& o, const std::string& n,
                         const std::string& v) { o.run.eye.noise_rms = noise_volts(n, v); }},
      {"--modulation",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.run.eye.symbols = parse_modulation(v);
         if (!o.run.eye.symbols) reject(n, v, "a modulation (nrz or pam4)");
       }},
      {"--rj", [](command_line& o, const std::string& n,
                  const std::string& v) { o.run.eye.rj = jitter_seconds(n, v); }},
      {"--dj", [](command_line& o, const std::string& n,
                  const std::string& v) { o.run.eye.dj = jitter_seconds(n, v); }},
      {"--aggressor",
       [](command_line& o, const std::string&, const std::string& v) { o.run.link.aggressors.push_back(v); }},
      {"--aggressor-phase",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.run.link.aggressor_phases.push_back(symbol_phase_ui(n, v));
       }},
      {"--at", [](command_line& o, const std::string& n,
                  const std::string& v) { o.run.outputs.loss_frequencies.push_back(frequency_hz(n, v)); }},
      {"--threads",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.run.link.threads = static_cast<int>(whole_number(n, v, 1, kMaxThreads));
       }},
      {"--svg",
       [](command_line& o, const std::string&, const std::string& v) { o.run.outputs.svg_path = v; }},
      {"--fix", [](command_line& o, const std::string&,
                   const std::string& v) { o.tune.fixed.push_back(read_parameter_choice(v)); }},
      {"--free",
       [](command_line& o, const std::string&, const std::string& v) { o.tune.free_names.push_back(v); }},
      {"--write-ami",
       [](command_line& o, const std::string&, const std::string& v) { o.tune.write_ami_path = v; }},
      {"--jobs",
       [](command_line& o, const std::string& n, const std::string& v) {
         o.sweep.jobs = static_cast<int>(whole_number(n, v, 1, kMaxThreads));
       }},
      {"--json-lines",
       [](command_line& o, const std::string&, const std::string& v) { o.sweep.json_lines_path = v; }},
      {"--csv", [](command_line& o, const std::string&, const std::string& v) { o.sweep.csv_path = v; }},
      {"--emit-commands",
       [](command_line& o, const std::string&, const std::string& v) { o.sweep.emit_commands_dir = v; }},
      {"--collect",
       [](command_line& o, const std::string&, const std::string& v) { o.sweep.collect_dir = v; }},
  };
  return kOptions;
}

command command_named(const std::string& name) {
  static const std::map<std::string, command> kCommands{
      {"help", command::help},       {"--help", command::help}, {"-h", command::help},
      {"params", command::params},   {"run", command::run},     {"demo", command::demo},
      {"channel", command::channel}, {"tune", command::tune},   {"sweep", command::sweep}};
  auto found = kCommands.find(name);
  if (found == kCommands.end())
    throw host_error(exit_code::bad_command_line, "unknown command '" + name + "' (try: tapline help)");
  return found->second;
}

// params takes its .ami file and channel its Touchstone file without an option name.
bool take_positional(command_line& options, const std::string& argument) {
  if (options.what == command::params && !options.run.link.ami_path) {
    options.run.link.ami_path = argument;
    return true;
  }
  if (options.what == command::channel && !options.run.link.channel_path) {
    options.run.link.channel_path = argument;
    return true;
  }
  return false;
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

}  // namespace

command_line read_command_line(const std::vector<std::string>& arguments) {
  command_line options;
  if (arguments.empty()) return options;
  options.what = command_named(arguments[0]);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) != 0 && take_positional(options, argument)) continue;
    if (argument == "--json") {
      options.run.outputs.json = true;
      continue;
    }
    if (argument == "--input-through-channel") {
      options.run.stimulus.input_through_channel = true;
      continue;
    }
    if (argument == "--statistical-only") {
      options.run.stimulus.time_domain = false;
      continue;
    }
    if (argument == "--tune" && options.what == command::sweep) {
      options.sweep.tune_cases = true;
      continue;
    }
    std::size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    auto reader = options_with_values().find(name);
    if (reader == options_with_values().end())
      throw host_error(exit_code::bad_command_line, "unknown option '" + argument + "' (try: tapline help)");
    if (equals == std::string::npos && i + 1 == arguments.size())
      throw host_error(exit_code::bad_command_line, name + " needs a value");
    std::string value = equals == std::string::npos ? arguments[++i] : argument.substr(equals + 1);
    reader->second(options, name, value);
  }
  if (options.what == command::params && !options.run.link.ami_path)
    throw host_error(exit_code::bad_command_line, "params needs a .ami file: tapline params MODEL.ami");
  if (options.what == command::channel && !options.run.link.channel_path)
    throw host_error(exit_code::bad_command_line,
                     "channel needs a Touchstone file: tapline channel FILE.s4p");
  if (options.what == command::sweep && options.sweep.channel_list.empty() && !options.sweep.collect_dir)
    throw host_error(exit_code::bad_command_line,
                     "sweep needs a channel: tapline sweep --channel A.s4p [--channel B.s4p+C.s4p]...");
  if (!options.run.stimulus.time_domain &&
      (options.run.outputs.svg_path || options.run.outputs.report_path) && options.what != command::sweep)
    throw host_error(exit_code::bad_command_line,
                     "--statistical-only draws no eye diagram: leave out --svg and --report");
  if (options.run.stimulus.input_through_channel && !options.run.stimulus.input_path)
    throw host_error(exit_code::bad_command_line, "--input-through-channel needs --input");
  check_jitter(options);
  check_aggressor_options(options);
  return options;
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

const char* usage_text() {
  return R"(tapline: drives an IBIS-AMI receiver model the way a channel simulator does.

Commands:
  tapline demo [OPTIONS]          built-in PRBS through the built-in channel into the
                                  built tapline_rx.so; prints the eye table, writes eye.svg
  tapline run [OPTIONS]           the same, with the stimulus, model and outputs you choose
  tapline channel FILE [--ports P,N,P,N] [--at HZ]... [--svg FILE] [--json]
                                  insertion loss, delay and pulse cursors of a
                                  Touchstone channel at --bit-time / --samples-per-ui;
                                  its statistical eye takes --modulation, --rj, --dj,
                                  --aggressor and --aggressor-phase as run does
  tapline tune [OPTIONS] [--fix NAME=VALUE]... [--free NAME]... [--write-ami OUT.ami]
                                  finds the float Model_Specific values (the taps) that
                                  open the channel's statistical eye at --ber widest
  tapline sweep --channel FILE[+FILE...]... [--bit-time T1,T2...] [--ami FILE]...
                [--set NAME=V1,V2...]... [--tune] [--jobs N] [--csv FILE]
                [--json-lines FILE] [--report FILE.html] [--emit-commands DIR]
  tapline sweep --collect DIR [--csv FILE] [--json-lines FILE] [--report FILE.html]
                                  one analysis per combination of the lists, in one
                                  table (tools/README.md, "Sweeps")
  tapline params FILE.ami [--set NAME=VALUE]...
                                  prints the parameter string built from FILE.ami
  tapline help                    this text

Options of demo and run:
  --model FILE          the model library (default: tapline_rx.so next to tapline)
  --ami FILE            its parameter file (default: tapline_rx.ami of the project)
  --set NAME=VALUE      a Model_Specific parameter's value, e.g. --set fwd.tap1=1.2
  --input FILE          the received waveform to equalise instead of a PRBS stimulus
  --input-format F      text (one sample per line, default) or f64 (raw little-endian)
  --channel FILE        a Touchstone file (.sNp, or [Version] 2.0) or an impulse
                        response (1/s, one sample per line, one sample interval
                        apart) instead of the built-in channel; A.s4p+B.s4p
                        cascades files, FILE:TXP,TXN,RXP,RXN gives a part's ports
  --ports TXP,TXN,RXP,RXN
                        the 4-port's differential ports (default: detected)
  --input-through-channel
                        pass the --input waveform through the channel too
  --prbs N              PRBS order: 7 (default), 15 or 31
  --bits N              number of bits sent (default 4000)
  --bit-time SECONDS    unit interval, 1e-15 to 1 (default 100e-12)
  --samples-per-ui N    samples per unit interval (default 32)
  --block-size N        samples per AMI_GetWave call (default 1024)
  --ignore-bits N       bits left out of the eye (default: the model's Ignore_Bits)
  --output FILE         write the equalised waveform, one sample per line
  --svg FILE            write the eye diagram (demo: eye.svg)
  --report FILE.html    write one self-contained page of the run
  --ber B               the target BER of the statistical eye (default 1e-12)
  --noise-rms V         rms noise on each sample at the receiver input for the
                        statistical eye (default 0)
  --modulation M        nrz or pam4 (default: the .ami's Modulation, else nrz);
                        PAM4 takes the pattern's bits in pairs, Gray-coded, and
                        --bit-time and --bits count symbols
  --rj SECONDS          random jitter of the sampling instant, rms (default 0)
  --dj SECONDS          deterministic jitter, dual Dirac: the sampling instant
                        moves by +-dj/2 (default 0)
  --aggressor FILE[:TXP,TXN,RXP,RXN]
                        a crosstalk Touchstone 4-port (FEXT or NEXT) into the
                        channel's receiver, sending its own PRBS (repeatable;
                        ports default to the channel's numbering)
  --aggressor-phase UI  an aggressor's symbol phase against ours, 0 to 1, once
                        per --aggressor (default: the phase that closes the
                        eye the most)
  --threads N           threads for the channel (default: every core); every
                        figure is the same for any N
  --json                print the results as JSON; the model's own console
                        lines then go to standard error
  --statistical-only    the statistical eye only, no PRBS run (also for tune)

Options of tune (with --channel, --ports, --bit-time, --samples-per-ui, --ami,
--model, --threads, --json, --set, --modulation, --rj, --dj, --aggressor and
--aggressor-phase of run):
  --ber B               the target BER of the eye (default 1e-12)
  --noise-rms V         rms noise on each sample at the model's input (default 0.002)
  --fix NAME=VALUE      hold a parameter at VALUE
  --free NAME           move only the parameters named (repeatable)
  --write-ami FILE      write the .ami with the tuned values as its defaults

Exit codes: 0 success, 2 bad command line, 3 bad input file, 4 model failure,
5 output file not written, 6 tune: no stable tap set opens the eye,
7 sweep: some cases failed (each is a row with its error).
)";
}

}  // namespace tapline::host
