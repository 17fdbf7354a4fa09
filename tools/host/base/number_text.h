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

// printf of one number for people to read, e.g. printed("%.2f dB", loss);
// -0 prints as 0.
std::string printed(const char* pattern, double value);

// A time for people to read, in fs, ps, ns, us, ms or s as its size asks
// (zero in ps), with the given significant digits: "38.79 ps", "1 ms".
std::string time_text(double seconds, int digits = 4);

// Text that reads back as the same double, bit for bit.
std::string_view format_exact(double value, char (&buffer)[32]);

}  // namespace tapline::host
