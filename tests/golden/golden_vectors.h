#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tapline_test {

// One golden case: a stream, the instance it goes through, how it is cut into
// AMI_GetWave blocks, and the output the Linux build gave for it, to the bit.
struct golden_case {
  std::string name;
  std::string parameters;
  double sample_interval = 0.0;
  double bit_time = 0.0;
  std::vector<long> blocks;
  std::vector<double> input;
  std::vector<double> output;
};

// The file is line based. Every double is written as the 16 hex digits of its
// bit pattern, so it reads back exactly on every platform, with no decimal
// conversion involved. Lines that start with "#" are comments. One case:
//   case <name>
//   parameters <the parameter string, the rest of the line>
//   sample_interval <bits>  # the value in decimal, for the reader
//   bit_time <bits>  # likewise
//   blocks <size> <size> ...
//   input <count>, then that many bit patterns, eight to a line
//   output <count>, then that many bit patterns
//   end
void write_golden_case(std::ostream& out, const golden_case& golden);

// Every case of the file; false, with error set, when the file cannot be read
// or breaks the format.
bool read_golden_cases(const std::string& path, std::vector<golden_case>& cases, std::string& error);

}  // namespace tapline_test
