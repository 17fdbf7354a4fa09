#include "tools/host/signals/channel_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "tools/host/output/host_error.h"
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
// its '#' option line or a '[' keyword.
bool starts_as_touchstone(const std::string& path) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    return line[first] == '!' || line[first] == '#' || line[first] == '[';
  }
  return false;
}

link_channel touchstone_channel(const std::string& path, const std::optional<std::string>& ports,
                                double sample_interval) {
  std::optional<port_map> given;
  if (ports) given = parse_port_map(*ports);
  channel_transfer transfer = channel_text_transfer(path, given);
  link_channel channel;
  channel.name = path;
  channel.response = impulse_response(transfer, sample_interval);
  channel.impulse = channel.response->impulse;
  if (!transfer.description.empty()) channel.notes.push_back("Channel " + path + ": " + transfer.description);
  std::string warning = decay_warning(*channel.response);
  if (!warning.empty()) channel.notes.push_back("Warning: " + warning);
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
                          double bit_time, int samples_per_ui, double sample_interval) {
  if (path && is_touchstone_channel(*path)) return touchstone_channel(*path, ports, sample_interval);
  if (ports)
    throw host_error(exit_code::bad_command_line, "--ports needs a Touchstone channel (--channel FILE.s4p)");
  link_channel channel;
  if (!path) {
    channel.name = "built-in";
    channel.impulse = builtin_channel(bit_time, samples_per_ui);
    return channel;
  }
  channel.name = *path;
  channel.impulse = read_samples(*path, sample_format::text);
  if (channel.impulse.empty()) throw host_error(exit_code::bad_input, "'" + *path + "' holds no samples");
  return channel;
}

}  // namespace tapline::host
