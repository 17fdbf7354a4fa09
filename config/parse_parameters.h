#pragma once

#include <cstdint>

namespace tapline {

// An instance's two tap lists. The arrays come from memory/allocation.h and
// belong to whoever holds the lists, to release with tapline::release.
struct tap_lists {
  std::int32_t fwd_count;
  std::int32_t bwd_count;
  double* fwd_coeffs;  // fwd_count feed-forward taps, delays 0, 1, 2 ... UI
  double* bwd_coeffs;  // bwd_count feedback taps, delays 1, 2, 3 ... UI
};

// Fills the feed-forward and feedback tap lists of a new instance from the
// simulator's parameter string. The string is scanned as a flat run of
// tokens separated by space, line feed, '(' and ')': the first token (the
// model's root name) is skipped, "fwd" and "bwd" switch the list that the
// following non-zero numbers are appended to, and everything else is
// ignored. Numbers of other parameters standing after a list join that list.
// A string without any list leaves both lists empty.
//
// Prints three progress lines to standard output. Returns 1, or 0 for null
// lists or text (nothing printed) or when memory runs out; the lists then
// hold whatever arrays they hold, for the caller to release. The text is only read.
int parse_parameters(tap_lists* lists, const char* text);

}  // namespace tapline
