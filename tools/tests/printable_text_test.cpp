#include "tools/host/base/printable_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tapline::host {
namespace {

using namespace std::string_literals;

TEST(printable, escapes_what_could_steer_a_terminal_and_keeps_text) {
  struct shown_case {
    std::string text;
    std::string shown;
  };
  for (const shown_case& c : {
           shown_case{"m.ami:3: 'x' is not a number", "m.ami:3: 'x' is not a number"},
           {"a\tb \\x", "a\tb \\x"},                           // tabs and backslashes stay
           {"\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07"},  // ESC, BEL
           {"cut\0here"s, "cut\\x00here"},                     // a NUL ends nothing
           {"one\ntwo\r", "one\\x0atwo\\x0d"},                 // the message stays one line
           {"\x7f", "\\x7f"},                                  // DEL
           {"\xc2\x9b"
            "6n",
            "\\xc2\\x9b6n"},  // C1 CSI, UTF-8 encoded
           {"\x9b"
            "6n",
            "\\x9b6n"},  // C1 CSI, a raw byte
           {"M\xc3\xbcller \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80",
            "M\xc3\xbcller \xc2\xa0 \xe2\x82\xac \xf0\x9f\x98\x80"},
           {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
           {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
           {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
           {"\xe2\x82", "\\xe2\\x82"},                    // cut short
           {"\xff", "\\xff"},
       })
    EXPECT_EQ(printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace tapline::host
