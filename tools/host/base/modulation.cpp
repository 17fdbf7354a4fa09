#include "tools/host/base/modulation.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace tapline::host {

std::optional<modulation> parse_modulation(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "nrz") return modulation::nrz;
  if (lower == "pam4") return modulation::pam4;
  return std::nullopt;
}

}  // namespace tapline::host
