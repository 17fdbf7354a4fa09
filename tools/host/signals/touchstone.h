#pragma once

#include <complex>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tapline::host {

// One port of a file's mixed-mode data: the differential or common mode of
// the single-ended ports p and n, or the single-ended port p alone.
struct mixed_mode_port {
  enum class kind { differential, common, single_ended } mode;
  int p;
  int n;  // 0 for a single-ended port
};

// The S parameters of a Touchstone file, frequency by frequency, referred
// to 50 ohms at every port whatever the file's references were.
struct touchstone_data {
  int ports = 0;
  std::vector<double> hz;  // strictly increasing, the first may be 0
  // ports * ports single-ended values per frequency, row by row:
  // s[f * ports * ports + (i - 1) * ports + (j - 1)] is S_ij at hz[f].
  std::vector<std::complex<double>> s;
  // The file's reference resistance of each port, before renormalisation.
  std::vector<double> reference_ohms;
  std::string path;  // the name errors are reported under
  // A file of mixed-mode data: its ports in the file's order, and its
  // values laid out as s is, at 50 ohms per single-ended port. Empty for
  // single-ended data.
  std::vector<mixed_mode_port> mixed_mode_order{};
  std::vector<std::complex<double>> mixed_s{};
  std::vector<std::string> notes{};  // what the reader skipped or changed, one line each
};

// S_ij (1-based ports) at the frequency of index f.
std::complex<double> s_parameter(const touchstone_data& data, std::size_t f, int i, int j);

// A frequency as messages write it, exactly and briefly: "1e+09 Hz".
std::string hz_text(double hz);

// Reads a Touchstone 1.x file (.sNp, the port count N from the name) or a
// Touchstone 2.0 or 2.1 file (any name, starting with [Version]). Options
// default to GHz S MA R 50; only S parameters are read, and only the first
// option line counts. R may give one resistance per port, as [Reference]
// does; every port is renormalised to 50 ohms. Mixed-mode data is kept and
// also turned into single-ended S. The noise parameters of a 2-port 1.x
// file (its frequencies start again lower) are skipped with a note. Lines
// may end in LF, CR LF or CR alone. Any kind of input
// (a pipe, a FIFO) up to 2 GB, a byte-order mark skipped; the numbers go
// straight into the arrays, sized by a first pass over the file. Throws
// host_error (bad input) with "FILE:LINE: what was wrong" for a malformed
// file (|S| above 10 included), "cannot open 'FILE': reason" for a missing
// one, and as input_file does.
touchstone_data read_touchstone(const std::string& path);

// The same from text already in memory; name stands for the file's path.
touchstone_data read_touchstone_text(std::string_view text, const std::string& name);

}  // namespace tapline::host
