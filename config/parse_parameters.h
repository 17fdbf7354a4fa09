#pragma once

namespace tapline {

struct model_state;

// Fills the feed-forward and feedback tap lists of a new instance from the
// simulator's parameter string. The string is scanned as a flat run of
// tokens separated by space, line feed, '(' and ')': the first token (the
// model's root name) is skipped, "fwd" and "bwd" switch the list that the
// following non-zero numbers are appended to, and everything else is
// ignored. Numbers of other parameters standing after a list join that list.
// A string without any list leaves both lists empty.
//
// Prints three progress lines to standard output. Returns 1, or 0 for a null
// state or text (nothing printed) or when memory runs out; the state then
// owns whatever arrays it holds, for the caller to release. The text is only read.
int parse_parameters(model_state* state, const char* text);

}  // namespace tapline
