#pragma once

#include <optional>
#include <string>

namespace tapline::host {

// The whole content of the file at path (read_input_text, up to 2 GB); empty
// when it cannot be opened. Throws host_error (bad input) for a directory, a
// longer file or one that cannot be read.
std::optional<std::string> read_text_file(const std::string& path);

// Writes the text to path; throws host_error (output failed) when it cannot.
void write_text_file(const std::string& path, const std::string& text);

// Throws host_error (output failed), as writing would, when path's folder
// does not exist or cannot be written: before a long run, not after it.
void check_writable(const std::string& path);

}  // namespace tapline::host
