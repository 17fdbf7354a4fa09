#pragma once

#include <cstdio>
#include <cstdlib>

namespace tapline::fuzz {

// A broken promise of the model: reported like a crash, so that libFuzzer
// keeps the input that caused it.
inline void check(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// The model prints its legal notice and parser lines on every AMI_Init;
// discarding them keeps a fuzzer's output readable and its speed up.
inline void discard_standard_output() { (void)std::freopen("/dev/null", "w", stdout); }

}  // namespace tapline::fuzz
