#pragma once

#include <cstddef>
#include <vector>

namespace tapline_test {

// A received waveform for the tests: a PRBS7 bit stream as +-0.5 V NRZ with
// samples_per_ui samples per unit interval, through a single-pole low-pass
// channel, with a little deterministic noise on top. The same on every call.
std::vector<double> received_stream(std::size_t samples, int samples_per_ui);

}  // namespace tapline_test
