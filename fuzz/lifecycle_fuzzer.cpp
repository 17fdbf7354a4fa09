// The whole lifecycle of an instance, chosen by the bytes: the tap spacing
// (zero, negative, NaN, infinite and huge ratios included), the parameter
// string, the stream's samples and its split into blocks. Besides never
// faulting, an accepted instance must keep the continuity promise: the
// stream equalised in blocks equals, bit for bit, the stream equalised as
// one block by a twin instance.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "interface/tap_spacing.h"
#include "tests/support/ami_session.h"
#include "tests/support/msg_text.h"

namespace {

using tapline::fuzz::check;
using tapline::fuzz::fuzz_input;
using tapline::test_support::ami_session;
using tapline::test_support::holds_text_in_readable_bytes;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kMaxParameterBytes = 4095;
constexpr std::size_t kMaxStreamSamples = 2047;
constexpr std::size_t kMaxBlocks = 15;
// Spacings above this are valid, but their histories take gigabytes of
// address space, more than the sanitizers' allocators let a fuzzer have;
// tests/robust/huge_spacing_test.cpp covers them.
constexpr double kMaxFuzzedSpacing = 4096.0;

struct timing {
  double sample_interval;
  double bit_time;
};

// Ratios a host may hand over by mistake or at the limits of the range.
constexpr std::array kSpecialTimings = {
    timing{0.0, 1.0},         timing{0.0, 0.0},   timing{-1.0, 4.0},        timing{1.0, -4.0},
    timing{kNaN, 1.0},        timing{1.0, kNaN},  timing{kInf, 1.0},        timing{1.0, kInf},
    timing{1e-300, 1.0},      timing{1.0, 1e300}, timing{1.0, 429496730.0}, timing{1.0, 4294967296.0},
    timing{3.125e-12, 1e-10}, timing{1.0, 0.5},   timing{-0.0, -1.0},       timing{1.0, 31.99999999},
};

timing take_timing(fuzz_input& input) {
  std::uint8_t choice = input.take_byte();
  if (choice < kSpecialTimings.size()) return kSpecialTimings[choice];
  if (choice < 0xF0) {
    // Mostly small spacings, with a fraction that truncation must drop.
    double fraction = input.take_byte() / 256.0;
    return {1.0, static_cast<double>((choice - kSpecialTimings.size()) % 20) + fraction};
  }
  return {input.take_double(), input.take_double()};
}

bool within_memory_budget(const timing& t) {
  double ratio = t.bit_time / t.sample_interval;
  constexpr double kFirstRejectedRatio = tapline::kMaxSamplesPerBit + 1.0;
  return !(ratio >= kMaxFuzzedSpacing && ratio < kFirstRejectedRatio);
}

std::vector<std::size_t> take_block_sizes(fuzz_input& input) {
  std::vector<std::size_t> sizes(input.take_byte() % (kMaxBlocks + 1));
  for (auto& size : sizes) size = input.take_byte();
  return sizes;
}

// Raw doubles while the bytes last (every NaN and infinity reachable), then
// a fixed pattern so that short inputs still drive long streams.
std::vector<double> take_stream(fuzz_input& input) {
  std::vector<double> stream(input.take_u16() % (kMaxStreamSamples + 1));
  for (std::size_t i = 0; i < stream.size(); ++i) {
    stream[i] = input.remaining() >= sizeof(double) ? input.take_double() : (i % 3 == 0 ? -1.0 : 1.0);
  }
  return stream;
}

// Calls a host must never get wrong results from: each must fail and
// change nothing, which the continuity check then proves.
void make_rejected_calls(ami_session& session) {
  double wave[2] = {1.0, 2.0};
  check(AMI_GetWave(nullptr, 2, nullptr, nullptr, session.handle()) == 0, "a null wave fails");
  check(AMI_GetWave(wave, -1, nullptr, nullptr, session.handle()) == 0, "a negative size fails");
  check(AMI_GetWave(wave, 2, nullptr, nullptr, nullptr) == 0, "a null instance fails");
  check(wave[0] == 1.0 && wave[1] == 2.0, "a failed call leaves the wave alone");
}

// AMI_Init without an impulse matrix or without a handle to fill must fail
// with the empty msg text; without msg it must decide as it does with one.
void check_init_arguments(const timing& t, const char* parameters, long expected) {
  double impulse[1] = {0.0};
  void* handle = nullptr;
  char* message = nullptr;
  check(AMI_Init(nullptr, 1, 0, t.sample_interval, t.bit_time, const_cast<char*>(parameters), nullptr,
                 &handle, &message) == 0 &&
            handle == nullptr && holds_text_in_readable_bytes(message, ""),
        "a null impulse matrix fails before anything is written");
  check(AMI_Init(impulse, 1, 0, t.sample_interval, t.bit_time, const_cast<char*>(parameters), nullptr,
                 nullptr, &message) == 0 &&
            holds_text_in_readable_bytes(message, ""),
        "a null handle fails before anything is written");
  long result = AMI_Init(impulse, 1, 0, t.sample_interval, t.bit_time, const_cast<char*>(parameters), nullptr,
                         &handle, nullptr);
  check(result == expected, "a null msg changes nothing else");
  if (result == 1) AMI_Close(handle);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tapline::fuzz::discard_standard_output();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_input input(data, size);
  timing t = take_timing(input);
  if (!within_memory_budget(t)) return 0;
  std::uint8_t calls = input.take_byte();
  std::string parameters = input.take_text(input.take_u16() % (kMaxParameterBytes + 1));
  const char* parameter_text = calls % 16 == 1 ? nullptr : parameters.c_str();
  std::vector<std::size_t> block_sizes = take_block_sizes(input);
  std::vector<double> stream = take_stream(input);

  ami_session whole(t.sample_interval, t.bit_time, parameter_text);
  ami_session split(t.sample_interval, t.bit_time, parameter_text);
  check(whole.init_result() == split.init_result(), "AMI_Init is deterministic");
  if (calls % 16 == 3) check_init_arguments(t, parameter_text, whole.init_result());
  std::string line = std::string(" AMI_dll_parameters_in: '") +
                     (parameter_text != nullptr ? parameter_text : "(null)") + "' \n";
  bool failure_text = holds_text_in_readable_bytes(whole.message(), "") ||
                      (parameter_text == nullptr && holds_text_in_readable_bytes(whole.message(), line));
  check(whole.init_result() == 1 ? whole.message() == line : failure_text,
        "msg holds the message line, or a failed call's static text: empty, or the line of a null string");
  if (whole.init_result() != 1) return 0;

  std::vector<double> in_blocks = stream;
  if (calls % 16 == 2) make_rejected_calls(split);
  check(whole.equalize_in_blocks(stream, {}), "AMI_GetWave accepts the whole stream");
  check(split.equalize_in_blocks(in_blocks, block_sizes), "AMI_GetWave accepts every block");
  check(tapline::test_support::same_bits(stream, in_blocks),
        "the stream split into blocks equals the stream in one block, bit for bit");
  return 0;
}
