#include "tools/host/signals/channel_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tools/host/base/host_error.h"
#include "tools/host/base/input_file.h"
#include "tools/host/base/number_text.h"
#include "tools/host/signals/cascade.h"
#include "tools/host/signals/differential.h"
#include "tools/host/signals/stimulus.h"
#include "tools/host/signals/touchstone.h"
#include "tools/host/signals/waveform_file.h"

namespace tapline::host {

namespace {

// .ts, or .sNp with N a whole number, in either case.
bool named_as_touchstone(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == ".ts") return true;
  if (extension.size() < 4 || extension[1] != 's' || extension.back() != 'p') return false;
  return std::all_of(extension.begin() + 2, extension.end() - 1,
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// An impulse file is numbers; a Touchstone file begins with '!' comments,
// its '#' option line or a '[' keyword. A file that cannot be opened is
// neither: its reader tells why.
bool starts_as_touchstone(const std::string& path) {
  std::optional<input_file> file = input_file::open(path, kTouchstoneCap, input_content::text);
  if (!file) return false;
  for (std::string_view line; file->next_line(line);) {
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    return line[first] == '!' || line[first] == '#' || line[first] == '[';
  }
  return false;
}

link_channel touchstone_channel(const std::string& path, const std::optional<std::string>& ports,
                                double bit_time, double sample_interval, const touchstone_reader& read) {
  std::optional<port_map> given;
  if (ports) given = parse_port_map(*ports);
  channel_transfer transfer = channel_text_transfer(path, given, read);
  link_channel channel;
  channel.name = path;
  channel.response = impulse_response(transfer, sample_interval, 0.5 / bit_time);
  channel.impulse = channel.response->impulse;
  if (!transfer.description.empty()) channel.notes.push_back("Channel " + path + ": " + transfer.description);
  channel.warnings = transfer.warnings;
  std::vector<std::string> warnings = response_warnings(*channel.response);
  channel.warnings.insert(channel.warnings.end(), warnings.begin(), warnings.end());
  return channel;
}

// "TXP,TXN,RXP,RXN" as digits: what may follow a file's last ':'.
bool looks_like_ports(std::string_view text) {
  return std::count(text.begin(), text.end(), ',') == 3 && text.find(",,") == std::string_view::npos &&
         text.front() != ',' && text.back() != ',' && std::all_of(text.begin(), text.end(), [](char c) {
           return c == ',' || std::isdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

channel_part aggressor_part(const std::string& text) {
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || !looks_like_ports(std::string_view(text).substr(colon + 1)))
    return {text, std::nullopt};
  return {text.substr(0, colon), parse_port_map(std::string_view(text).substr(colon + 1))};
}

namespace {

// A file without the victim's numbering (a 2-port against a 4-port
// channel, a 4-port against a 2-port's S21) is named as the aggressor it
// is, with what it lacks: a crosstalk file has no thru to detect ports from.
void check_has_victims_ports(const touchstone_data& data, const std::optional<port_map>& ports) {
  if (ports ? has_ports(data, *ports) : data.ports == 2) return;
  std::string taken =
      "--aggressor '" + data.path + "': an aggressor without ports of its own takes the channel's numbering ";
  if (ports)
    throw host_error(exit_code::bad_input,
                     taken + port_list(*ports) + ", which its " + std::to_string(data.ports) +
                         " ports do not have; give its ports (FILE:TXP,TXN,RXP,RXN) or a "
                         "4-port file");
  throw host_error(exit_code::bad_input, taken + "(S21 of a 2-port), which does not fit its " +
                                             std::to_string(data.ports) +
                                             " ports; give its ports (FILE:TXP,TXN,RXP,RXN)");
}

// The crosstalk path with the given ports, or else the victim's numbering,
// which a cascade's renumbered network does not share with any file.
channel_transfer aggressor_transfer(const channel_part& part, const link_channel& victim,
                                    const touchstone_reader& read) {
  if (part.ports) return differential_transfer(read(part.path), part.ports);
  if (channel_parts(victim.name).size() > 1)
    throw host_error(
        exit_code::bad_command_line,
        "--aggressor '" + part.path + "' needs its ports (FILE:TXP,TXN,RXP,RXN) against a cascaded channel");
  const std::optional<port_map>& ports = victim.response->transfer.ports;
  touchstone_data data = read(part.path);
  check_has_victims_ports(data, ports);
  channel_transfer transfer = differential_transfer(data, ports);
  if (ports) transfer.description = "ports " + port_list(*ports) + " (the channel's numbering)";
  return transfer;
}

// Leading zeros so that the response starts at sample first of the inverse FFT.
void start_at(std::size_t first, channel_response& response, std::vector<double>& impulse) {
  std::size_t zeros = response.first_kept - first;
  response.impulse.insert(response.impulse.begin(), zeros, 0.0);
  impulse.insert(impulse.begin(), zeros, 0.0);
  response.first_kept = first;
}

aggressor_channel aggressor(const std::string& text, const link_channel& victim, double sample_interval,
                            const touchstone_reader& read) {
  channel_part part = aggressor_part(text);
  channel_transfer transfer = aggressor_transfer(part, victim, read);
  aggressor_channel channel{
      part.path, {}, {}, {}, coupling_response(transfer, sample_interval, *victim.response)};
  channel.impulse = channel.response.impulse;
  const channel_response& own = channel.response;
  double start = (static_cast<double>(own.first_kept) - static_cast<double>(victim.response->first_kept)) *
                 sample_interval;
  channel.notes.push_back(
      "Aggressor " + part.path + ": " + transfer.description + ", " +
      printed("%.4g ns", static_cast<double>(own.impulse.size()) * sample_interval * 1e9) +
      " kept, starting at " + printed("%+.4g ns", start * 1e9) + " from the channel's kept start");
  channel.warnings = response_warnings(own);
  return channel;
}

}  // namespace

bool is_touchstone_file(const std::string& path) {
  return named_as_touchstone(path) || starts_as_touchstone(path);
}

bool is_touchstone_channel(const std::string& text) {
  std::vector<channel_part> parts = channel_parts(text);
  return std::all_of(parts.begin(), parts.end(),
                     [](const channel_part& part) { return is_touchstone_file(part.path); });
}

link_channel load_channel(const std::optional<std::string>& path, const std::optional<std::string>& ports,
                          double bit_time, int samples_per_ui, double sample_interval,
                          const touchstone_reader& read) {
  if (path && is_touchstone_channel(*path))
    return touchstone_channel(*path, ports, bit_time, sample_interval, read);
  if (ports)
    throw host_error(exit_code::bad_command_line, "--ports needs a Touchstone channel (--channel FILE.s4p)");
  link_channel channel;
  if (!path) {
    channel.name = "built-in";
    channel.impulse = builtin_channel(bit_time, samples_per_ui);
    return channel;
  }
  channel.name = *path;
  channel.impulse = read_samples(*path, sample_format::text, kImpulseCap);
  if (channel.impulse.empty()) throw host_error(exit_code::bad_input, "'" + *path + "' holds no samples");
  return channel;
}

std::vector<aggressor_channel> load_aggressors(const std::vector<std::string>& texts, link_channel& victim,
                                               double sample_interval, const touchstone_reader& read) {
  if (texts.empty()) return {};
  if (!victim.response)
    throw host_error(exit_code::bad_command_line,
                     "--aggressor needs a Touchstone channel (--channel FILE.s4p)");
  std::vector<aggressor_channel> aggressors;
  for (const std::string& text : texts) aggressors.push_back(aggressor(text, victim, sample_interval, read));
  // A NEXT aggressor arrives before the victim's first kept sample: everyone starts at the earliest.
  std::size_t first = victim.response->first_kept;
  for (const aggressor_channel& channel : aggressors) first = std::min(first, channel.response.first_kept);
  start_at(first, *victim.response, victim.impulse);
  for (aggressor_channel& channel : aggressors) start_at(first, channel.response, channel.impulse);
  return aggressors;
}

}  // namespace tapline::host
