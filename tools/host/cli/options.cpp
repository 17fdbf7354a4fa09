#include "tools/host/cli/options.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/base/text_file.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/driving/link_tune.h"

namespace tapline::host {

namespace {

constexpr command_set kRun = taken_by({command::run, command::demo});
constexpr command_set kTune = taken_by({command::tune});
constexpr command_set kChannel = taken_by({command::channel});
constexpr command_set kSweep = taken_by({command::sweep});
constexpr command_set kParams = taken_by({command::params});
// The link's eye conditions hold wherever a link is judged.
constexpr command_set kEyes = kRun | kTune | kChannel | kSweep;
// The commands that judge one link; sweep takes lists of its own.
constexpr command_set kOneLink = kRun | kTune | kChannel;

constexpr double kMaxSamplesPerUi = 4096;
constexpr double kMaxBits = 100'000'000;
constexpr double kMaxBlockSize = 1L << 26;
constexpr double kMaxThreads = 1024;

const value_rule kFlag{.kind = value_kind::flag};
const value_rule kText{};

value_rule whole(double lowest, double highest) {
  return {.kind = value_kind::whole, .lowest = lowest, .highest = highest};
}

// Wide enough for any link, narrow enough that the sample interval stays a
// normal double.
const value_rule kBitTime{
    .kind = value_kind::real, .what = "a time in seconds", .lowest = 1e-15, .highest = 1.0};
const value_rule kBitTimes{
    .kind = value_kind::real, .what = "a time in seconds", .lowest = 1e-15, .highest = 1.0, .listed = true};
const value_rule kJitter{
    .kind = value_kind::real, .what = "a time in seconds", .lowest = 0.0, .highest = 1.0};
const value_rule kBer{.kind = value_kind::real, .what = "a bit error ratio", .lowest = 1e-30, .highest = 0.1};
const value_rule kNoise{
    .kind = value_kind::real, .what = "an rms noise in volts", .lowest = 0.0, .highest = 1.0};
const value_rule kPhase{
    .kind = value_kind::real, .what = "a phase in UI", .lowest = 0.0, .highest = 1.0, .below_highest = true};
const value_rule kFrequency{.kind = value_kind::real,
                            .what = "a frequency in Hz",
                            .lowest = 0.0,
                            .highest = 1e15,
                            .below_highest = true,
                            .range_stated = false};
const value_rule kTxTaps{
    .kind = value_kind::real, .what = "a tap", .lowest = -1.0, .highest = 1.0, .listed = true};
const value_rule kRiseTime{
    .kind = value_kind::real, .what = "a time in seconds", .lowest = 0.0, .highest = 1e-6};
const value_rule kRiseTimes{
    .kind = value_kind::real, .what = "a time in seconds", .lowest = 0.0, .highest = 1e-6, .listed = true};
const value_rule kFilterFraction{
    .kind = value_kind::real, .what = "a fraction of the symbol rate", .lowest = 0.01, .highest = 100.0};
const value_rule kFilterFractions{.kind = value_kind::real,
                                  .what = "a fraction of the symbol rate",
                                  .lowest = 0.01,
                                  .highest = 100.0,
                                  .listed = true};
const value_rule kBytes{.kind = value_kind::real, .what = "a size in bytes", .lowest = 1e6, .highest = 1e15};
const value_rule kPrbsOrder{.kind = value_kind::named, .what = "a PRBS order", .names = {"7", "15", "31"}};
const value_rule kModulation{.kind = value_kind::named, .what = "a modulation", .names = {"nrz", "pam4"}};
const value_rule kSampleFormat{
    .kind = value_kind::named, .what = "a sample format", .names = {"text", "f64"}};

[[noreturn]] void reject(const std::string& option, const std::string& value, const std::string& expected) {
  throw host_error(exit_code::bad_command_line, option + ": '" + value + "' is not " + expected);
}

std::string whole_text(double number) { return std::to_string(static_cast<std::int64_t>(number)); }

// "7, 15 or 31".
std::string alternatives(const std::vector<const char*>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
  return text;
}

std::string expected(const value_rule& rule) {
  if (rule.kind == value_kind::whole)
    return "a whole number from " + whole_text(rule.lowest) + " to " + whole_text(rule.highest);
  if (rule.kind == value_kind::named) return std::string(rule.what) + " (" + alternatives(rule.names) + ")";
  if (!rule.range_stated) return rule.what;
  return std::string(rule.what) + " from " + printed("%g", rule.lowest) +
         (rule.below_highest ? " up to " : " to ") + printed("%g", rule.highest);
}

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<double> number_of(const value_rule& rule, const std::string& item) {
  if (rule.kind == value_kind::named) {
    auto found = std::find(rule.names.begin(), rule.names.end(), lower_case(item));
    if (found == rule.names.end()) return std::nullopt;
    return static_cast<double>(found - rule.names.begin());
  }
  if (rule.kind == value_kind::whole) {
    std::optional<std::int64_t> number = read_integer(item);
    return number ? std::optional<double>(static_cast<double>(*number)) : std::nullopt;
  }
  return read_double(item);
}

bool in_range(const value_rule& rule, double number) {
  if (rule.kind == value_kind::named) return true;
  return number >= rule.lowest && (rule.below_highest ? number < rule.highest : number <= rule.highest);
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

std::string exact(double value) {
  char buffer[32];
  return std::string(format_exact(value, buffer));
}

// What the writers give back.
using written_values = std::vector<std::string>;

written_values given(const std::optional<std::string>& value) {
  return value ? written_values{*value} : written_values{};
}
written_values flag_if(bool on) { return on ? written_values{""} : written_values{}; }
written_values exact_each(const std::vector<double>& values) {
  written_values written;
  for (double value : values) written.push_back(exact(value));
  return written;
}

std::int64_t whole_value(const option_value& value) {
  return static_cast<std::int64_t>(value.numbers.front());
}

// The settings several entries share.
void set_channel(command_line& o, const option_value& v) { o.run.link.channel_path = v.text; }
written_values written_channel(const command_line& o) { return given(o.run.link.channel_path); }
void set_ami(command_line& o, const option_value& v) { o.run.link.ami_path = v.text; }
written_values written_ami(const command_line& o) { return given(o.run.link.ami_path); }
void set_bits(command_line& o, const option_value& v) {
  o.run.stimulus.bits = whole_value(v);
  o.run.stimulus.bits_given = true;
}
written_values written_bits(const command_line& o) {
  return o.run.stimulus.bits_given ? written_values{std::to_string(o.run.stimulus.bits)} : written_values{};
}
void set_noise(command_line& o, const option_value& v) { o.run.eye.noise_rms = v.numbers.front(); }
written_values written_noise(const command_line& o) {
  return o.run.eye.noise_rms ? written_values{exact(*o.run.eye.noise_rms)} : written_values{};
}
void set_threads(command_line& o, const option_value& v) {
  o.run.link.threads = static_cast<int>(whole_value(v));
}
written_values written_threads(const command_line& o) {
  return o.run.link.threads > 0 ? written_values{std::to_string(o.run.link.threads)} : written_values{};
}
void set_svg(command_line& o, const option_value& v) { o.run.outputs.svg_path = v.text; }
written_values written_svg(const command_line& o) { return given(o.run.outputs.svg_path); }
void set_report(command_line& o, const option_value& v) { o.run.outputs.report_path = v.text; }
written_values written_report(const command_line& o) { return given(o.run.outputs.report_path); }

// sweep takes "--set fwd.tap1=1.2,1.4": each value a case.
void set_value_list(command_line& o, const option_value& v) {
  parameter_choice choice = read_parameter_choice(v.text);
  std::vector<std::string> values = split(choice.value, ',');
  for (const std::string& item : values) read_parameter_choice(choice.path + "=" + item);
  o.sweep.set_lists.emplace_back(choice.path, values);
}

written_values written_value_lists(const command_line& o) {
  written_values written;
  for (const auto& [name, values] : o.sweep.set_lists) written.push_back(name + "=" + joined(values));
  return written;
}

// sweep's link block lists (--tx-ffe, --ctle, ...): each value a case.
std::vector<std::string> link_cases(const command_line& o, const std::string& name) {
  for (const auto& [listed, values] : o.sweep.link_lists)
    if (listed == name) return values;
  return {};
}

// The lists in this order whatever the order given, so that the cases'
// order reads back from the options written.
int link_list_rank(const std::string& name) {
  static const char* const kOrder[] = {"--tx-ffe", "--aggressor-tx-ffe", "--tx-rise-time", "--ctle",
                                       "--rx-filter"};
  return static_cast<int>(std::find(std::begin(kOrder), std::end(kOrder), name) - std::begin(kOrder));
}

void add_link_case(command_line& o, const std::string& name, const std::string& value) {
  auto& lists = o.sweep.link_lists;
  auto found = std::find_if(lists.begin(), lists.end(), [&](const auto& list) { return list.first == name; });
  if (found == lists.end()) {
    auto after = std::find_if(lists.begin(), lists.end(), [&](const auto& list) {
      return link_list_rank(list.first) > link_list_rank(name);
    });
    found = lists.insert(after, {name, {}});
  }
  found->second.push_back(value);
}

// "--tx-rise-time 8e-12,12e-12": each number a case.
void add_link_numbers(command_line& o, const std::string& name, const option_value& v) {
  for (double number : v.numbers) add_link_case(o, name, exact(number));
}

written_values link_numbers(const command_line& o, const std::string& name) {
  written_values values = link_cases(o, name);
  return values.empty() ? written_values{} : written_values{joined(values)};
}

const option_spec& entry_of(command what, const std::string& name, const std::string& file);

// --link FILE.ami: the options of its link comment, each set as if given here.
void set_link_from_file(command_line& o, const option_value& v) {
  std::optional<std::string> text = read_text_file(v.text);
  if (!text) throw host_error(exit_code::bad_input, "--link: cannot read '" + v.text + "'");
  std::vector<std::string> words = link_comment_words(*text);
  if (words.empty())
    throw host_error(exit_code::bad_input,
                     "--link: '" + v.text + "' holds no line starting " + std::string(kLinkCommentStart));
  for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
    const option_spec& option = entry_of(o.what, words[i], v.text);
    option.set(o, read_option_value(option, words[i + 1]));
  }
}

std::vector<option_spec> every_option() {
  return {
      {"--channel", "FILE", kText,
       "a Touchstone file (.sNp, or [Version] 2.0) or an impulse response (1/s, one sample per line, one "
       "sample interval apart) instead of the built-in channel; A.s4p+B.s4p cascades files, "
       "FILE:TXP,TXN,RXP,RXN gives a part's ports",
       "built-in", kRun | kTune, set_channel, written_channel},
      {"--channel", "FILE", kText, "the Touchstone file, when not given as FILE", "", kChannel, set_channel,
       written_channel},
      {"--channel", "FILE[+FILE...]", kText,
       "a channel of the sweep, a file or a cascade as run takes it (repeatable)", "", kSweep,
       [](command_line& o, const option_value& v) { o.sweep.channel_list.push_back(v.text); },
       [](const command_line& o) { return o.sweep.channel_list; }},
      {"--bit-time", "SECONDS", kBitTime, "unit interval, 1e-15 to 1", "100e-12", kRun | kTune | kChannel,
       [](command_line& o, const option_value& v) { o.run.link.bit_time = v.numbers.front(); },
       [](const command_line& o) { return written_values{exact(o.run.link.bit_time)}; }},
      {"--bit-time", "T1,T2...", kBitTimes, "unit intervals, each a case", "100e-12", kSweep,
       [](command_line& o, const option_value& v) {
         for (double bit_time : v.numbers) o.sweep.bit_time_list.push_back(bit_time);
         o.run.link.bit_time = o.sweep.bit_time_list.front();
       },
       [](const command_line& o) {
         return o.sweep.bit_time_list.empty() ? written_values{}
                                              : written_values{joined(exact_each(o.sweep.bit_time_list))};
       }},
      {"--ami", "FILE", kText, "the model's parameter file", "tapline_rx.ami of the kit or of the project",
       kRun | kTune, set_ami, written_ami},
      {"--ami", "FILE", kText, "a parameter file whose Modulation the statistical eye takes", "", kChannel,
       set_ami, written_ami},
      {"--ami", "FILE", kText, "the parameter file, when not given as FILE.ami", "", kParams, set_ami,
       written_ami},
      {"--ami", "FILE", kText, "a parameter file of the sweep; repeatable",
       "tapline_rx.ami of the kit or of the project", kSweep,
       [](command_line& o, const option_value& v) { o.sweep.ami_list.push_back(v.text); },
       [](const command_line& o) { return o.sweep.ami_list; }},
      {"--set", "NAME=VALUE", kText,
       "a Model_Specific parameter's value, e.g. --set fwd.tap1=1.2 (repeatable; the last one for a name "
       "wins)",
       "", kRun | kTune | kParams,
       [](command_line& o, const option_value& v) {
         o.run.link.choices.push_back(read_parameter_choice(v.text));
       },
       [](const command_line& o) { return choice_texts(o.run.link.choices); }},
      {"--set", "NAME=V1,V2...", kText, "a Model_Specific parameter's values, each a case (repeatable)", "",
       kSweep, set_value_list, written_value_lists},
      {"--model", "FILE", kText, "the model library", "tapline_rx.so next to the program",
       kRun | kTune | kSweep, [](command_line& o, const option_value& v) { o.run.link.model_path = v.text; },
       [](const command_line& o) { return given(o.run.link.model_path); }},
      {"--samples-per-ui", "N", whole(1, kMaxSamplesPerUi), "samples per unit interval", "32", kEyes,
       [](command_line& o, const option_value& v) {
         o.run.link.samples_per_ui = static_cast<int>(whole_value(v));
       },
       [](const command_line& o) { return written_values{std::to_string(o.run.link.samples_per_ui)}; }},
      {"--ber", "B", kBer, "the target BER of the statistical eye", "1e-12", kEyes,
       [](command_line& o, const option_value& v) { o.run.eye.ber = v.numbers.front(); },
       [](const command_line& o) { return written_values{exact(o.run.eye.ber)}; }},
      {"--block-size", "N", whole(1, kMaxBlockSize), "samples per AMI_GetWave call", "1024",
       kRun | kTune | kSweep,
       [](command_line& o, const option_value& v) {
         o.run.link.block_size = static_cast<long>(whole_value(v));
       },
       [](const command_line& o) { return written_values{std::to_string(o.run.link.block_size)}; }},
      {"--bits", "N", whole(2, kMaxBits),
       "number of bits sent; without it, a channel whose pulse would leave fewer than 1000 of the 4000 for "
       "the eye sends the bits left out + 10000 (a note says so)",
       "4000", kRun | kTune, set_bits, written_bits},
      {"--bits", "N", whole(2, kMaxBits),
       "bits each case also sends, for its time-domain eye; without it a case is its statistical eye only",
       "none", kSweep, set_bits, written_bits},
      {"--prbs", "N", kPrbsOrder, "PRBS order", "7", kRun | kTune | kSweep,
       [](command_line& o, const option_value& v) {
         o.run.stimulus.prbs_order = static_cast<int>(*read_integer(v.text));
       },
       [](const command_line& o) {
         bool stated =
             o.run.stimulus.bits_given || o.run.stimulus.prbs_order != stimulus_settings{}.prbs_order;
         return stated ? written_values{std::to_string(o.run.stimulus.prbs_order)} : written_values{};
       }},
      {"--input", "FILE", kText, "the received waveform to equalise instead of a PRBS stimulus", "",
       kRun | kTune, [](command_line& o, const option_value& v) { o.run.stimulus.input_path = v.text; },
       [](const command_line& o) { return given(o.run.stimulus.input_path); }},
      {"--input-format", "F", kSampleFormat,
       "text (one sample per line) or f64 (raw little-endian) for --input", "text", kRun | kTune,
       [](command_line& o, const option_value& v) {
         o.run.stimulus.input_format = v.numbers.front() == 0 ? sample_format::text : sample_format::float64;
       },
       [](const command_line& o) {
         return o.run.stimulus.input_format == sample_format::float64 ? written_values{"f64"}
                                                                      : written_values{};
       }},
      {"--input-through-channel", "", kFlag, "pass the --input waveform through the channel too", "",
       kRun | kTune,
       [](command_line& o, const option_value&) { o.run.stimulus.input_through_channel = true; },
       [](const command_line& o) { return flag_if(o.run.stimulus.input_through_channel); }},
      {"--statistical-only", "", kFlag, "the statistical eye only, no PRBS run", "", kRun | kTune,
       [](command_line& o, const option_value&) { o.run.stimulus.time_domain = false; },
       [](const command_line& o) { return flag_if(!o.run.stimulus.time_domain); }},
      {"--noise-rms", "V", kNoise, "rms noise on each sample at the receiver input for the statistical eye",
       "0.002", kRun | kChannel | kSweep | kTune, set_noise, written_noise},
      {"--ports", "TXP,TXN,RXP,RXN", kText, "the 4-port's differential ports", "detected", kEyes,
       [](command_line& o, const option_value& v) { o.run.link.ports = v.text; },
       [](const command_line& o) { return given(o.run.link.ports); }},
      {"--ignore-bits", "N", whole(0, kMaxBits), "bits left out of the eye", "the .ami's Ignore_Bits",
       kRun | kTune | kSweep,
       [](command_line& o, const option_value& v) { o.run.stimulus.ignore_bits = whole_value(v); },
       [](const command_line& o) {
         return o.run.stimulus.ignore_bits ? written_values{std::to_string(*o.run.stimulus.ignore_bits)}
                                           : written_values{};
       }},
      {"--fix", "NAME=VALUE", kText, "hold a parameter at VALUE while tuning (repeatable)", "",
       kTune | kSweep,
       [](command_line& o, const option_value& v) { o.tune.fixed.push_back(read_parameter_choice(v.text)); },
       [](const command_line& o) { return choice_texts(o.tune.fixed); }},
      {"--free", "NAME", kText, "move only the parameters named; repeatable", "every one", kTune | kSweep,
       [](command_line& o, const option_value& v) { o.tune.free_names.push_back(v.text); },
       [](const command_line& o) { return o.tune.free_names; }},
      {"--tune-tx", "", kFlag, "search the Tx FFE c(-3)..c(1) with the model's taps", "", kTune,
       [](command_line& o, const option_value&) { o.tune.tune_tx = true; },
       [](const command_line& o) { return flag_if(o.tune.tune_tx); }},
      {"--tune-ctle", "", kFlag, "search the CTLE's gdc and gdc2 with the model's taps", "", kTune,
       [](command_line& o, const option_value&) { o.tune.tune_ctle = true; },
       [](const command_line& o) { return flag_if(o.tune.tune_ctle); }},
      {"--tune-tx-grid", "c-3=LO:HI:STEP,c-2=...,c-1=...,c1=...,c0min=C", kText,
       "the Tx FFE grid --tune-tx searches; names left out keep their ranges",
       "c-3=-0.06:0:0.02,c-2=0:0.12:0.02,c-1=-0.34:0:0.02,c1=-0.2:0:0.02,c0min=0.54", kTune,
       [](command_line& o, const option_value& v) { parse_tx_grid(v.text, o.tune.grid); },
       [](const command_line& o) {
         return o.tune.grid.tx == link_tune_grid{}.tx &&
                        o.tune.grid.lowest_main == link_tune_grid{}.lowest_main
                    ? written_values{}
                    : written_values{tx_grid_text(o.tune.grid)};
       }},
      {"--tune-ctle-grid", "gdc=LO:HI:STEP,gdc2=LO:HI:STEP", kText,
       "the CTLE gains in dB --tune-ctle searches; names left out keep their ranges",
       "gdc=-20:0:1,gdc2=-6:0:1", kTune,
       [](command_line& o, const option_value& v) { parse_ctle_grid(v.text, o.tune.grid); },
       [](const command_line& o) {
         return o.tune.grid.gdc_db == link_tune_grid{}.gdc_db &&
                        o.tune.grid.gdc2_db == link_tune_grid{}.gdc2_db
                    ? written_values{}
                    : written_values{ctle_grid_text(o.tune.grid)};
       }},
      {"--write-ami", "FILE", kText, "write the .ami with the tuned values as its defaults", "", kTune,
       [](command_line& o, const option_value& v) { o.tune.write_ami_path = v.text; },
       [](const command_line& o) { return given(o.tune.write_ami_path); }},
      {"--modulation", "M", kModulation,
       "nrz or pam4; PAM4 takes the pattern's bits in pairs, Gray-coded, and --bit-time and --bits count "
       "symbols",
       "the .ami's Modulation, else nrz", kEyes,
       [](command_line& o, const option_value& v) { o.run.eye.symbols = parse_modulation(v.text); },
       [](const command_line& o) {
         return o.run.eye.symbols ? written_values{modulation_name(*o.run.eye.symbols)} : written_values{};
       }},
      {"--rj", "SECONDS", kJitter, "random jitter of the sampling instant, rms", "0", kEyes,
       [](command_line& o, const option_value& v) { o.run.eye.rj = v.numbers.front(); },
       [](const command_line& o) {
         return o.run.eye.rj > 0.0 ? written_values{exact(o.run.eye.rj)} : written_values{};
       }},
      {"--dj", "SECONDS", kJitter, "deterministic jitter, dual Dirac: the sampling instant moves by +-dj/2",
       "0", kEyes, [](command_line& o, const option_value& v) { o.run.eye.dj = v.numbers.front(); },
       [](const command_line& o) {
         return o.run.eye.dj > 0.0 ? written_values{exact(o.run.eye.dj)} : written_values{};
       }},
      {"--aggressor", "FILE[:TXP,TXN,RXP,RXN]", kText,
       "a crosstalk Touchstone 4-port (FEXT or NEXT) into the channel's receiver, sending its own PRBS "
       "(repeatable; ports default to the channel's numbering)",
       "", kEyes, [](command_line& o, const option_value& v) { o.run.link.aggressors.push_back(v.text); },
       [](const command_line& o) { return o.run.link.aggressors; }},
      {"--aggressor-phase", "UI", kPhase,
       "an aggressor's symbol phase against ours, 0 up to 1, once per --aggressor",
       "the phase that closes the eye the most", kEyes,
       [](command_line& o, const option_value& v) {
         o.run.link.aggressor_phases.push_back(v.numbers.front());
       },
       [](const command_line& o) { return exact_each(o.run.link.aggressor_phases); }},
      {"--tx-ffe", "C1,C2...", kTxTaps,
       "the transmitter's FFE taps c(-m)..c(0)..c(n), one UI apart, scaled to sum |c| = 1", "none", kOneLink,
       [](command_line& o, const option_value& v) { o.run.link.tx_ffe_taps = v.numbers; },
       [](const command_line& o) {
         return o.run.link.tx_ffe_taps.empty() ? written_values{}
                                               : written_values{joined(exact_each(o.run.link.tx_ffe_taps))};
       }},
      {"--tx-ffe-main", "I", whole(0, 63), "which --tx-ffe tap is c(0), counting from 0", "the largest tap",
       kEyes,
       [](command_line& o, const option_value& v) {
         o.run.link.tx_ffe_main = static_cast<int>(whole_value(v));
       },
       [](const command_line& o) {
         return o.run.link.tx_ffe_main ? written_values{std::to_string(*o.run.link.tx_ffe_main)}
                                       : written_values{};
       }},
      {"--aggressor-tx-ffe", "C1,C2...", kTxTaps,
       "every aggressor's own Tx FFE taps, c(0) the largest, scaled to sum |c| = 1", "the victim's", kOneLink,
       [](command_line& o, const option_value& v) { o.run.link.aggressor_tx_ffe_taps = v.numbers; },
       [](const command_line& o) {
         return o.run.link.aggressor_tx_ffe_taps.empty()
                    ? written_values{}
                    : written_values{joined(exact_each(o.run.link.aggressor_tx_ffe_taps))};
       }},
      {"--tx-rise-time", "SECONDS", kRiseTime,
       "the transmitter's transition time T_r, a Gaussian filter exp(-(pi f T_r / 1.6832)^2)", "none",
       kOneLink, [](command_line& o, const option_value& v) { o.run.link.tx_rise_time = v.numbers.front(); },
       [](const command_line& o) {
         return o.run.link.tx_rise_time ? written_values{exact(*o.run.link.tx_rise_time)} : written_values{};
       }},
      {"--ctle", "gdc=DB,gdc2=DB,fz=F,fp1=F,fp2=F,flf=F", kText,
       "the receiver's two-stage CTLE ahead of the model; F in Hz or, ending in fb, of the symbol rate",
       "none", kOneLink, [](command_line& o, const option_value& v) { o.run.link.ctle = parse_ctle(v.text); },
       [](const command_line& o) {
         return o.run.link.ctle ? written_values{ctle_text(*o.run.link.ctle)} : written_values{};
       }},
      {"--rx-filter", "FRACTION", kFilterFraction,
       "the receiver's fourth-order front-end filter, its f_r this fraction of the symbol rate (0.75 in "
       "802.3)",
       "none", kOneLink,
       [](command_line& o, const option_value& v) { o.run.link.rx_filter = v.numbers.front(); },
       [](const command_line& o) {
         return o.run.link.rx_filter ? written_values{exact(*o.run.link.rx_filter)} : written_values{};
       }},
      {"--tx-ffe", "C1,C2...", kTxTaps, "a Tx FFE of the sweep, its taps as run takes them (repeatable)",
       "none", kSweep, [](command_line& o, const option_value& v) { add_link_case(o, "--tx-ffe", v.text); },
       [](const command_line& o) { return link_cases(o, "--tx-ffe"); }},
      {"--aggressor-tx-ffe", "C1,C2...", kTxTaps, "the aggressors' own Tx FFE of the sweep (repeatable)",
       "the victim's", kSweep,
       [](command_line& o, const option_value& v) { add_link_case(o, "--aggressor-tx-ffe", v.text); },
       [](const command_line& o) { return link_cases(o, "--aggressor-tx-ffe"); }},
      {"--tx-rise-time", "T1,T2...", kRiseTimes, "transition times T_r, each a case", "none", kSweep,
       [](command_line& o, const option_value& v) { add_link_numbers(o, "--tx-rise-time", v); },
       [](const command_line& o) { return link_numbers(o, "--tx-rise-time"); }},
      {"--ctle", "gdc=DB,...", kText, "a CTLE of the sweep, as run takes it (repeatable)", "none", kSweep,
       [](command_line& o, const option_value& v) {
         parse_ctle(v.text);
         add_link_case(o, "--ctle", v.text);
       },
       [](const command_line& o) { return link_cases(o, "--ctle"); }},
      {"--rx-filter", "F1,F2...", kFilterFractions,
       "front-end filters' f_r over the symbol rate, each a case", "none", kSweep,
       [](command_line& o, const option_value& v) { add_link_numbers(o, "--rx-filter", v); },
       [](const command_line& o) { return link_numbers(o, "--rx-filter"); }},
      {"--link", "FILE.ami", kText,
       "the link block (Tx FFE, transition, CTLE, filter) a whole-link tune wrote into FILE.ami; options "
       "after "
       "it override its values",
       "", kEyes, set_link_from_file, [](const command_line&) { return written_values{}; }},
      {"--threads", "N", whole(1, kMaxThreads), "threads for the channel; every figure is the same for any N",
       "every core", kRun | kTune | kChannel, set_threads, written_threads},
      {"--threads", "N", whole(1, kMaxThreads), "threads of each case; every figure is the same for any N",
       "1", kSweep, set_threads, written_threads},
      {"--max-memory", "BYTES", kBytes,
       "refuse, before any long work, a statistical eye estimated to take more memory than this, e.g. 8e9",
       "2e9", kEyes,
       [](command_line& o, const option_value& v) { o.run.link.max_memory = v.numbers.front(); },
       [](const command_line& o) {
         return o.run.link.max_memory != link_settings{}.max_memory
                    ? written_values{exact(o.run.link.max_memory)}
                    : written_values{};
       }},
      {"--impulse-span", "UI", whole(1, kMaxBits),
       "cut every lane's kept impulse response this many UI after its start; a note gives the energy cut",
       "the response down to 1e-4 of its peak", kEyes,
       [](command_line& o, const option_value& v) { o.run.link.impulse_span_ui = whole_value(v); },
       [](const command_line& o) {
         return o.run.link.impulse_span_ui ? written_values{std::to_string(*o.run.link.impulse_span_ui)}
                                           : written_values{};
       }},
      {"--at", "HZ", kFrequency, "one more frequency of the insertion loss (repeatable)", "", kChannel,
       [](command_line& o, const option_value& v) {
         o.run.outputs.loss_frequencies.push_back(v.numbers.front());
       },
       [](const command_line& o) { return exact_each(o.run.outputs.loss_frequencies); }},
      {"--output", "FILE", kText, "write the equalised waveform, one sample per line", "", kRun | kTune,
       [](command_line& o, const option_value& v) { o.run.outputs.output_path = v.text; },
       [](const command_line& o) { return given(o.run.outputs.output_path); }},
      {"--svg", "FILE", kText, "write the eye diagram", "eye.svg for demo, none for run", kRun, set_svg,
       written_svg},
      {"--svg", "FILE", kText, "write the eye diagram of the run with the tuned taps", "", kTune, set_svg,
       written_svg},
      {"--svg", "FILE", kText, "write the insertion loss and the pulse response with its cursors", "",
       kChannel, set_svg, written_svg},
      {"--report", "FILE.html", kText, "write one self-contained page of the run", "", kRun | kTune,
       set_report, written_report},
      {"--report", "FILE.html", kText,
       "write one self-contained page of the sweep: the table, a mini eye per case, the eye height against "
       "the loss",
       "", kSweep, set_report, written_report},
      {"--json", "", kFlag,
       "print the results as JSON; the model's own console lines then go to standard error", "",
       kRun | kTune | kChannel, [](command_line& o, const option_value&) { o.run.outputs.json = true; },
       [](const command_line& o) { return flag_if(o.run.outputs.json); }},
      {"--tune", "", kFlag, "tune every case first, as tune does", "", kSweep,
       [](command_line& o, const option_value&) { o.sweep.tune_cases = true; },
       [](const command_line& o) { return flag_if(o.sweep.tune_cases); }},
      {"--jobs", "N", whole(1, kMaxThreads), "cases run at once", "every core", kSweep,
       [](command_line& o, const option_value& v) { o.sweep.jobs = static_cast<int>(whole_value(v)); },
       [](const command_line& o) {
         return o.sweep.jobs > 0 ? written_values{std::to_string(o.sweep.jobs)} : written_values{};
       }},
      {"--csv", "FILE", kText, "write the rows as CSV", "", kSweep,
       [](command_line& o, const option_value& v) { o.sweep.csv_path = v.text; },
       [](const command_line& o) { return given(o.sweep.csv_path); }},
      {"--json-lines", "FILE", kText, "write one JSON object per case, shaped like run --json", "", kSweep,
       [](command_line& o, const option_value& v) { o.sweep.json_lines_path = v.text; },
       [](const command_line& o) { return given(o.sweep.json_lines_path); }},
      {"--emit-commands", "DIR", kText,
       "run nothing: print one shell command per case, each writing its results into DIR", "", kSweep,
       [](command_line& o, const option_value& v) { o.sweep.emit_commands_dir = v.text; },
       [](const command_line& o) { return given(o.sweep.emit_commands_dir); }},
      {"--collect", "DIR", kText, "the rows of the commands --emit-commands gave, from their results in DIR",
       "", kSweep, [](command_line& o, const option_value& v) { o.sweep.collect_dir = v.text; },
       [](const command_line& o) { return given(o.sweep.collect_dir); }},
  };
}

const option_spec& entry_of(command what, const std::string& name, const std::string& file) {
  static const char* const kLinkOptions[] = {"--tx-ffe",       "--tx-ffe-main", "--aggressor-tx-ffe",
                                             "--tx-rise-time", "--ctle",        "--rx-filter"};
  bool link_option =
      std::find(std::begin(kLinkOptions), std::end(kLinkOptions), name) != std::end(kLinkOptions);
  const option_spec* option = link_option ? option_of(what, name) : nullptr;
  if (!option)
    throw host_error(exit_code::bad_input,
                     "--link: '" + file + "' names '" + name + "', no link block option");
  return *option;
}

}  // namespace

const std::vector<option_spec>& option_table() {
  static const std::vector<option_spec> kTable = every_option();
  return kTable;
}

const option_spec* option_of(command what, std::string_view name) {
  for (const option_spec& option : option_table())
    if (option.name == name && takes(option.commands, what)) return &option;
  return nullptr;
}

bool is_option_name(std::string_view name) {
  const std::vector<option_spec>& table = option_table();
  return std::any_of(table.begin(), table.end(),
                     [&](const option_spec& option) { return option.name == name; });
}

option_value read_option_value(const option_spec& option, const std::string& text) {
  option_value value{text, {}};
  const value_rule& rule = option.rule;
  if (rule.kind == value_kind::text || rule.kind == value_kind::flag) return value;
  for (const std::string& item : rule.listed ? split(text, ',') : std::vector<std::string>{text}) {
    std::optional<double> number = number_of(rule, item);
    if (!number || !in_range(rule, *number)) reject(option.name, item, expected(rule));
    value.numbers.push_back(*number);
  }
  return value;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = std::min(text.find(separator, at), text.size());
    pieces.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return pieces;
}

std::string option_synopsis(const option_spec& option) {
  std::string synopsis = option.name;
  if (*option.value_name) synopsis += std::string(" ") + option.value_name;
  return synopsis;
}

}  // namespace tapline::host
