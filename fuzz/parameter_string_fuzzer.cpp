// Arbitrary bytes, with a terminating zero, as the parameter string of
// AMI_Init, then one AMI_GetWave and AMI_Close. Every string must be
// accepted, echoed whole into the msg text, and must never make the model
// touch memory outside the string, the block or its own arrays.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/support/ami_session.h"

namespace {

using tapline::fuzz::check;

std::string expected_message(const char* parameters) {
  return std::string(" AMI_dll_parameters_in: '") + parameters + "' \n";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tapline::fuzz::discard_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy: a read past the terminating zero hits the guard.
  auto parameters = std::make_unique<char[]>(size + 1);
  std::copy_n(data, size, parameters.get());
  parameters[size] = '\0';

  tapline::test_support::ami_session session(1.0, 3.0, parameters.get());
  check(session.init_result() == 1, "AMI_Init accepts every parameter string");
  check(session.message() == expected_message(parameters.get()), "msg holds the whole message line");
  check(std::equal(data, data + size, parameters.get(),
                   [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); }),
        "the parameter string is only read");

  std::vector<double> wave = {1.0, -1.0, 1.0, 1.0, -1.0, -1.0, 1.0, -1.0, 0.5, -0.25, 1.0, -1.0};
  check(session.get_wave(wave.data(), wave.size()) == 1, "AMI_GetWave accepts a block");
  return 0;
}
