#pragma once

#include <string>
#include <string_view>

namespace tapline::host {

// A small well-formedness check, enough for the SVG the host writes: every
// element closed in order, attributes quoted, '&' only in entities, one root.
// Returns the first problem, or an empty text.
std::string xml_problem(std::string_view xml);

}  // namespace tapline::host
