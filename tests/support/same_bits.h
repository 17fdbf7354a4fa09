#pragma once

#include <cstring>
#include <vector>

namespace tapline::test_support {

// Equal to the bit, NaN payloads and signs of zero included.
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

}  // namespace tapline::test_support
