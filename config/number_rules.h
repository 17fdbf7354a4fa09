#pragma once

#include <string_view>

namespace tapline {

// Reads the number at the start of a token the way the C library's atof does
// in the C locale, whatever locale the host process has set:
// - optional leading white space (space, \t, \n, \v, \f, \r) and one sign;
// - digits with at most one '.', at least one digit on either side of it;
// - an optional exponent: e, E, d or D, an optional sign, at least one digit;
// - reading stops at the first character that does not fit;
// - no hexadecimal, no inf or nan: text without digits reads as zero;
// - the digit string is cut to 24 significant digits (the 25th rounds the
//   24th), then rounded to the nearest double; beyond the double range the
//   result is an infinity, below the smallest denormal a zero, of the sign read.
double parse_number(std::string_view token);

}  // namespace tapline
