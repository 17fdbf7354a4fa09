#pragma once

#include <cstdint>

namespace tapline {

// The double nearest to d[0].d[1]d[2]... x 10^exponent (ties to even), for
// 1 to 24 significant decimal digits with d[0] != '0'; beyond the double
// range the result is +infinity, below half the smallest denormal +0.
// Exact integer arithmetic, so the result is the same on every platform and
// needs nothing from the C or C++ runtime.
double decimal_to_double(const char* digits, int count, std::int64_t exponent);

}  // namespace tapline
