// Arbitrary bytes as a Touchstone file read by the host: the first byte
// picks the file's name (and so a 1.x file's port count), the rest is its
// text. The reader either refuses the text with a bad-input error that
// names the file, or returns arrays that keep their promises.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tools/host/base/host_error.h"
#include "tools/host/signals/touchstone.h"

namespace {

using tapline::fuzz::check;
using tapline::host::touchstone_data;

constexpr const char* kNames[] = {"f.s1p", "f.s2p", "f.s3p", "f.s4p", "f.ts", "f.S2P", "f.s12p", "f.txt"};

bool frequencies_increase_from_zero_or_more(const touchstone_data& data) {
  for (std::size_t f = 0; f < data.hz.size(); ++f) {
    double earlier = f == 0 ? -1.0 : data.hz[f - 1];
    if (!std::isfinite(data.hz[f]) || data.hz[f] < 0.0 || data.hz[f] <= earlier) return false;
  }
  return true;
}

bool every_value_finite_and_at_most_ten(const touchstone_data& data) {
  for (const auto& value : data.s)
    if (!std::isfinite(value.real()) || !std::isfinite(value.imag()) || std::abs(value) > 10.0) return false;
  return true;
}

void check_read_data(const touchstone_data& data, const std::string& name) {
  check(data.path == name, "the data carries the file's name");
  check(data.ports >= 1 && data.ports <= 1000, "from 1 to 1000 ports");
  check(!data.hz.empty(), "at least one frequency");
  check(frequencies_increase_from_zero_or_more(data), "finite frequencies, 0 or more, that increase");
  auto ports = static_cast<std::size_t>(data.ports);
  check(data.s.size() == data.hz.size() * ports * ports, "a full matrix per frequency");
  check(every_value_finite_and_at_most_ten(data), "every S parameter finite, |S| at most 10");
  check(data.reference_ohms.size() == ports, "a reference resistance per port");
  for (double ohms : data.reference_ohms)
    check(std::isfinite(ohms) && ohms > 0.0, "positive reference resistances");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tapline::fuzz::fuzz_input input(data, size);
  std::string name = kNames[input.take_byte() % std::size(kNames)];
  std::string text = input.take_text(input.remaining());
  try {
    check_read_data(tapline::host::read_touchstone_text(text, name), name);
  } catch (const tapline::host::host_error& error) {
    check(error.code() == tapline::host::exit_code::bad_input, "a refused file is a bad input");
    check(std::string_view(error.what()).starts_with(name + ":"), "the refusal names the file");
  }
  return 0;
}
