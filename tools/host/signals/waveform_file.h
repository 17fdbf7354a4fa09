#pragma once

#include <string>
#include <vector>

namespace tapline::host {

// How a waveform (or a sampled impulse response) is stored: text with one
// sample per line (blank lines skipped), or raw little-endian float64.
enum class sample_format { text, float64 };

// Throws host_error (bad input) for a missing or unreadable file, a text
// line that is not a finite number (naming the line), a raw file whose size
// is not a whole number of samples, or a raw sample that is not finite.
std::vector<double> read_samples(const std::string& path, sample_format format);

// Writes one sample per line, each as the shortest text that reads back as
// the same double. Throws host_error (output failed) when the file cannot be written.
void write_samples(const std::string& path, const std::vector<double>& samples);

}  // namespace tapline::host
