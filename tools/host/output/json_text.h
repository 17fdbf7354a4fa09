#pragma once

#include <string>
#include <string_view>

namespace tapline::host {

// The text as a JSON string literal, quotes included.
std::string json_string(std::string_view text);

// A finite number as JSON (shortest exact form); null for NaN and infinities,
// which JSON cannot hold.
std::string json_number(double value);

// The text with &, <, > and " written as XML entities.
std::string xml_escaped(std::string_view text);

}  // namespace tapline::host
