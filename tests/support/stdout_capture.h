#pragma once

#include <functional>
#include <string>

namespace tapline::test_support {

// Runs action with the process's standard output sent to a temporary file
// and returns what it printed.
std::string capture_stdout(const std::function<void()>& action);

}  // namespace tapline::test_support
