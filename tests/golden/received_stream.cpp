#include "tests/golden/received_stream.h"

#include <cstdint>

namespace tapline_test {

std::vector<double> received_stream(std::size_t samples, int samples_per_ui) {
  std::uint32_t prbs = 0x7f;
  std::uint32_t noise = 12345;
  double level = 0.0;
  double channel = 0.0;
  std::vector<double> stream(samples);
  for (std::size_t n = 0; n < samples; ++n) {
    if (n % static_cast<std::size_t>(samples_per_ui) == 0) {
      std::uint32_t bit = ((prbs >> 6) ^ (prbs >> 5)) & 1U;
      prbs = ((prbs << 1) | bit) & 0x7fU;
      level = bit ? 0.5 : -0.5;
    }
    noise = noise * 1103515245U + 12345U;
    channel = channel + 0.3 * (level - channel);
    stream[n] = channel + 1e-3 * (static_cast<double>(noise >> 16) / 32768.0 - 1.0);
  }
  return stream;
}

}  // namespace tapline_test
