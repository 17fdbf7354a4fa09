#pragma once

#include <cstddef>
#include <string_view>

namespace tapline::host {

// How often needle occurs in text, overlaps aside.
inline std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace tapline::host
