#include "tools/host/signals/waveform_file.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

static_assert(std::endian::native == std::endian::little, "raw float64 files are read as little-endian");

}  // namespace

sample_reader::sample_reader(const std::string& path, sample_format format, const input_cap& cap)
    : format_(format),
      file_(path, cap, format == sample_format::text ? input_content::text : input_content::bytes) {}

std::size_t sample_reader::read(double* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count &&
         (format_ == sample_format::text ? next_text_sample(out[done]) : next_raw_sample(out[done])))
    ++done;
  return done;
}

bool sample_reader::next_text_sample(double& sample) {
  std::string_view line;
  while (file_.next_line(line)) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    std::optional<double> value = read_double(line);
    if (!value || !std::isfinite(*value))
      throw host_error(exit_code::bad_input, file_.path() + ":" + std::to_string(file_.line_number()) +
                                                 ": '" + std::string(line) + "' is not " +
                                                 (value ? "a finite number" : "a number"));
    sample = *value;
    return true;
  }
  return false;
}

bool sample_reader::next_raw_sample(double& sample) {
  char bytes[sizeof(double)];
  std::size_t got = file_.read(bytes, sizeof bytes);
  if (got == 0) return false;
  if (got < sizeof bytes) {
    auto size = static_cast<std::size_t>(samples_read_) * sizeof(double) + got;
    throw host_error(exit_code::bad_input, file_.path() + ": " + std::to_string(size) +
                                               " bytes is not a whole number of float64 samples");
  }
  std::memcpy(&sample, bytes, sizeof sample);
  if (!std::isfinite(sample))
    throw host_error(exit_code::bad_input, file_.path() + ": sample " + std::to_string(samples_read_ + 1) +
                                               " is not a finite number");
  ++samples_read_;
  return true;
}

std::vector<double> read_samples(const std::string& path, sample_format format, const input_cap& cap) {
  sample_reader reader(path, format, cap);
  std::vector<double> samples;
  constexpr std::size_t kPiece = 1 << 16;
  for (std::size_t got = kPiece; got == kPiece;) {
    samples.resize(samples.size() + kPiece);
    got = reader.read(samples.data() + samples.size() - kPiece, kPiece);
    samples.resize(samples.size() - kPiece + got);
  }
  return samples;
}

sample_writer::sample_writer(const std::string& path) : file_(path) {}

void sample_writer::write(const double* samples, std::size_t count) {
  char buffer[32];
  for (std::size_t i = 0; i < count; ++i) {
    file_.write(format_exact(samples[i], buffer));
    file_.write("\n");
  }
}

void sample_writer::finish() { file_.commit(); }

}  // namespace tapline::host
