#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tapline::host {

// The S parameters of a Touchstone file, frequency by frequency.
struct touchstone_data {
  int ports = 0;
  std::vector<double> hz;  // strictly increasing, the first may be 0
  // ports * ports values per frequency, row by row:
  // s[f * ports * ports + (i - 1) * ports + (j - 1)] is S_ij at hz[f].
  std::vector<std::complex<double>> s;
  double reference_ohms = 50.0;
  std::string path;  // the name errors are reported under
};

// S_ij (1-based ports) at the frequency of index f.
std::complex<double> s_parameter(const touchstone_data& data, std::size_t f, int i, int j);

// A frequency as messages write it, exactly and briefly: "1e+09 Hz".
std::string hz_text(double hz);

// Reads a Touchstone 1.x file (.sNp, the port count N from the name) or a
// Touchstone 2.0 file (any name, starting with [Version] 2.0). Options
// default to GHz S MA R 50; only S parameters are read. Any kind of input
// (a pipe, a FIFO) up to 2 GB, a byte-order mark skipped; the numbers go
// straight into the arrays, sized by a first pass over the file. Throws
// host_error (bad input) with "FILE:LINE: what was wrong" for a malformed
// file (|S| above 10 included), "cannot open 'FILE': reason" for a missing
// one, and as input_file does.
touchstone_data read_touchstone(const std::string& path);

// The same from text already in memory; name stands for the file's path.
touchstone_data read_touchstone_text(std::string_view text, const std::string& name);

}  // namespace tapline::host
