#pragma once

#include <filesystem>
#include <optional>

namespace tapline::host {

// The running program's own file, as the kernel names it; empty where it
// cannot tell.
std::optional<std::filesystem::path> program_file();

}  // namespace tapline::host
