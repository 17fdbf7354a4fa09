#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace tapline::test_support {

// What tapline_ami.h lets a host read of any msg text.
inline constexpr std::size_t kReadableMsgBytes = 8000;

// True when msg holds exactly `text`, then zeros up to kReadableMsgBytes.
// Every one of those bytes is read, so that AddressSanitizer also flags a
// text stored in fewer.
inline bool holds_text_in_readable_bytes(const char* msg, std::string_view text) {
  if (msg == nullptr || text.size() >= kReadableMsgBytes) return false;
  return std::string_view(msg, text.size()) == text &&
         std::all_of(msg + text.size(), msg + kReadableMsgBytes, [](char c) { return c == '\0'; });
}

}  // namespace tapline::test_support
