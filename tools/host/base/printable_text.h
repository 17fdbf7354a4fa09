#pragma once

#include <string>
#include <string_view>

namespace tapline::host {

// The text made safe to print on a terminal: well-formed UTF-8 and tabs stay
// as they are; every other control byte (C0, DEL, C1 raw or UTF-8 encoded)
// and every byte of a malformed UTF-8 sequence becomes \xHH, e.g. ESC gives
// "\x1b". A message read from a file can then neither steer the terminal nor
// end early at a NUL. Backslashes stay as they are.
std::string printable(std::string_view text);

}  // namespace tapline::host
