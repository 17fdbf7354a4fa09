#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tapline::host {

// Locale-free readers for numbers typed by a user or stored in a file. The
// whole text must be the number (surrounding blanks allowed), otherwise
// the result is empty.
std::optional<double> read_double(std::string_view text);
std::optional<std::int64_t> read_integer(std::string_view text);

// The number at the start of [at, end) when it is a short decimal,
// -?D+(.D+)?([eE][+-]?D+)?, of at most 19 digits that make a whole number
// up to 2^53, with a power of ten from -22 to 22: both are doubles exactly,
// so one multiplication or division rounds the exact value once, as
// from_chars does (Clinger's fast path). Returns where the number ends, or
// nullptr for any other text, which read_double reads as from_chars does.
const char* read_short_decimal(const char* at, const char* end, double& value);

// printf of one number for people to read, e.g. printed("%.2f dB", loss);
// -0 prints as 0.
std::string printed(const char* pattern, double value);

// A time for people to read, in fs, ps, ns, us, ms or s as its size asks
// (zero in ps), with the given significant digits: "38.79 ps", "1 ms".
std::string time_text(double seconds, int digits = 4);

// Text that reads back as the same double, bit for bit.
std::string_view format_exact(double value, char (&buffer)[32]);

}  // namespace tapline::host
