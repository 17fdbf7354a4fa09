#include "tools/host/signals/waveform_file.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/host/output/host_error.h"
#include "tools/host/output/number_text.h"

namespace tapline::host {

namespace {

static_assert(std::endian::native == std::endian::little, "raw float64 files are read as little-endian");

std::vector<double> samples_from_text(std::ifstream& file, const std::string& path) {
  std::vector<double> samples;
  std::string line;
  for (long line_number = 1; std::getline(file, line); ++line_number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    std::optional<double> value = read_double(line);
    if (!value || !std::isfinite(*value))
      throw host_error(exit_code::bad_input, path + ":" + std::to_string(line_number) + ": '" + line +
                                                 "' is not " + (value ? "a finite number" : "a number"));
    samples.push_back(*value);
  }
  return samples;
}

std::vector<double> samples_from_float64(std::ifstream& file, const std::string& path) {
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() % sizeof(double) != 0)
    throw host_error(exit_code::bad_input, path + ": " + std::to_string(bytes.size()) +
                                               " bytes is not a whole number of float64 samples");
  std::vector<double> samples(bytes.size() / sizeof(double));
  if (!bytes.empty()) std::memcpy(samples.data(), bytes.data(), bytes.size());
  auto not_finite =
      std::find_if(samples.begin(), samples.end(), [](double sample) { return !std::isfinite(sample); });
  if (not_finite != samples.end())
    throw host_error(
        exit_code::bad_input,
        path + ": sample " + std::to_string(not_finite - samples.begin() + 1) + " is not a finite number");
  return samples;
}

}  // namespace

std::vector<double> read_samples(const std::string& path, sample_format format) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw host_error(exit_code::bad_input, "cannot open '" + path + "': " + std::strerror(errno));
  std::vector<double> samples =
      format == sample_format::text ? samples_from_text(file, path) : samples_from_float64(file, path);
  if (file.bad())
    throw host_error(exit_code::bad_input, "cannot read '" + path + "': " + std::strerror(errno));
  return samples;
}

void write_samples(const std::string& path, const std::vector<double>& samples) {
  std::ofstream file(path, std::ios::binary);
  char buffer[32];
  for (double sample : samples) file << format_exact(sample, buffer) << '\n';
  file.close();
  if (!file) throw host_error(exit_code::output_failed, "cannot write '" + path + "'");
}

}  // namespace tapline::host
