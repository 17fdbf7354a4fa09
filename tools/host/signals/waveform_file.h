#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tools/host/base/atomic_file.h"
#include "tools/host/base/input_file.h"

namespace tapline::host {

// How a waveform (or a sampled impulse response) is stored: text with one
// sample per line (blank lines skipped), or raw little-endian float64.
enum class sample_format { text, float64 };

// Reads a waveform file a piece at a time, so a long waveform never has to
// fit in memory; a stream (a pipe, /dev/stdin) is read once and kept, as
// input_file does, up to the cap. Throws host_error (bad input) as
// read_samples does.
class sample_reader {
 public:
  sample_reader(const std::string& path, sample_format format, const input_cap& cap = kWaveformCap);
  // Up to count samples into out; fewer only at the end of the file.
  std::size_t read(double* out, std::size_t count);

 private:
  bool next_text_sample(double& sample);
  bool next_raw_sample(double& sample);

  sample_format format_;
  input_file file_;
  std::int64_t samples_read_ = 0;
};

// The whole file at once, up to the cap. Throws host_error (bad input) for a missing or unreadable file, a
// text line that is not a finite number (naming the line), a raw file whose size is not a whole number of
// samples, or a raw sample that is not finite.
std::vector<double> read_samples(const std::string& path, sample_format format, const input_cap& cap);

// Writes one sample per line, each as the shortest text that reads back as
// the same double, a block at a time; the file appears only at finish(),
// whole (see atomic_file). Each call throws host_error (output failed) when
// the file cannot be written, the old one left as it was.
class sample_writer {
 public:
  explicit sample_writer(const std::string& path);
  void write(const double* samples, std::size_t count);
  void finish();

 private:
  atomic_file file_;
};

}  // namespace tapline::host
