#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tapline::host {

// The whole content of the file at path (read_input_text, up to 2 GB); empty
// when it cannot be opened. Throws host_error (bad input) for a directory, a
// longer file or one that cannot be read.
std::optional<std::string> read_text_file(const std::string& path);

// Writes the text to path whole or not at all (see atomic_file); throws
// host_error (output failed) when it cannot, the file left as it was.
void write_text_file(const std::string& path, const std::string& text);

// Throws host_error (output failed), as writing would, when path's folder
// does not exist or cannot be written: before a long run, not after it.
void check_writable(const std::string& path);

// Writes the text to standard output; throws host_error (output failed)
// when it cannot, as on a full disk.
void write_standard_output(std::string_view text);

// Flushes and closes standard output; throws host_error (output failed)
// when that, or any earlier write to it, failed.
void close_standard_output();

}  // namespace tapline::host
