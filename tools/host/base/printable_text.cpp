#include "tools/host/base/printable_text.h"

namespace tapline::host {

namespace {

unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// The length of the well-formed UTF-8 sequence text starts with, 0 when it
// starts with none (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF or a sequence cut short).
std::size_t utf8_length(std::string_view text) {
  unsigned char lead = byte_at(text, 0);
  std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || text.size() < length) return 0;
  // The second byte's range is what rules out overlong forms, surrogates
  // and code points beyond U+10FFFF.
  unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (length > 1 && (byte_at(text, 1) < low || byte_at(text, 1) > high)) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte_at(text, i) < 0x80 || byte_at(text, i) > 0xBF) return 0;
  return length;
}

// C0 controls but the tab, DEL, and U+0080 to U+009F (C2 80 to C2 9F).
bool is_control(std::string_view sequence) {
  unsigned char first = byte_at(sequence, 0);
  if (sequence.size() == 1) return (first < 0x20 && first != '\t') || first == 0x7F;
  return first == 0xC2 && byte_at(sequence, 1) < 0xA0;
}

void append_escaped(std::string& shown, std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char byte = byte_at(bytes, i);
    shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = utf8_length(text.substr(at));
    std::string_view piece = text.substr(at, length > 0 ? length : 1);
    if (length > 0 && !is_control(piece))
      shown += piece;
    else
      append_escaped(shown, piece);
    at += piece.size();
  }
  return shown;
}

}  // namespace tapline::host
