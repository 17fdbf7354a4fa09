// Writes the golden vectors to standard output: received NRZ streams through
// instances of the library, with the output this build gives for them. Run it
// on Linux only when a change is meant to alter the output, and commit the
// result:
//   build/default/bin/make_golden_vectors > tests/golden/golden_vectors.txt
#include <cstdio>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

#include "tests/golden/golden_vectors.h"
#include "tests/golden/model_instance.h"
#include "tests/golden/received_stream.h"

namespace tapline_test {
namespace {

struct recipe {
  const char* name;
  const char* parameters;
  double sample_interval;
  double bit_time;
  int waveform_samples_per_ui;  // of the synthetic stream, whatever the model's spacing
  std::vector<long> blocks;
};

constexpr const char* kStandardTaps = "(tapline_rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29 -0.07 -0.07 -0.05))";

// Spacings of 8, 4, 31 (truncated from 31.9997), 2 and 0 samples per UI.
const std::vector<recipe>& recipes() {
  static const std::vector<recipe> list = {
      {"standard_taps_one_block", kStandardTaps, 12.5e-12, 100e-12, 8, {384}},
      {"standard_taps_uneven_blocks", kStandardTaps, 12.5e-12, 100e-12, 8, {100, 0, 37, 1, 1, 245}},
      {"long_tap_lists_number_forms",
       "(tapline_rx (fwd 1d-1 -2.5D-1 +1.2 .3e0 -5.e-2) (bwd -6e-1 1.5E-1 -.05 2.5d-2 -1e-2 5e-3 -2.5e-3))",
       25e-12,
       100e-12,
       4,
       {16, 3, 200, 37}},
      {"spacing_truncated_to_31",
       "(rx (fwd 0.25 1 -0.125) (bwd 0.1))",
       3.125e-12,
       99.999e-12,
       31,
       {155, 155}},
      {"zero_spacing", "(rx (fwd 0.7 0.2) (bwd -0.3 0.05))", 2e-12, 1e-12, 4, {64}},
      {"subnormal_taps", "(rx (fwd 1e-310 3e-320 1e-300) (bwd 0.5))", 50e-12, 100e-12, 2, {20, 12}},
      {"infinite_tap", "(rx (fwd 1 1e400) (bwd -0.5))", 50e-12, 100e-12, 2, {32}},
  };
  return list;
}

int write_golden_vectors() {
  const model_library& library = shipped_library();
  if (!library.loaded()) {
    std::fprintf(stderr, "cannot load the AMI_ entry points from %s\n", library.path().c_str());
    return 1;
  }
  std::cout << "# Golden vectors of the tapline_rx library, written by make_golden_vectors on Linux.\n"
               "# Every double is the hex of its bit pattern; see tests/golden/golden_vectors.h.\n";
  for (const recipe& r : recipes()) {
    golden_case golden{r.name, r.parameters, r.sample_interval, r.bit_time, r.blocks, {}, {}};
    long samples = std::accumulate(r.blocks.begin(), r.blocks.end(), 0L);
    golden.input = received_stream(static_cast<std::size_t>(samples), r.waveform_samples_per_ui);
    model_instance instance(library, golden.parameters, golden.sample_interval, golden.bit_time);
    if (!instance.created()) {
      std::fprintf(stderr, "AMI_Init failed for %s\n", r.name);
      return 1;
    }
    golden.output = instance.equalize(golden.input, golden.blocks);
    std::cout << '\n';
    write_golden_case(std::cout, golden);
  }
  return 0;
}

}  // namespace
}  // namespace tapline_test

int main() { return tapline_test::write_golden_vectors(); }
