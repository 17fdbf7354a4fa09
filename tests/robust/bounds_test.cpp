// Every block size from 0 to 5·a + 2, for several tap spacings a and for tap
// lists within and beyond the standard 3 feed-forward / 5 feedback taps. Each
// block sits in its own exactly sized heap block (ami_session::get_wave), so
// under AddressSanitizer or valgrind any access outside wave[0 .. wave_size)
// fails the test; the output must equal the stream equalised as one block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/robust/discarded_stdout.h"
#include "tests/support/ami_session.h"

namespace tapline::robust {

using test_support::ami_session;
using test_support::same_bits;
namespace {

struct tap_lists {
  const char* name;
  const char* parameters;
};

const tap_lists kTapLists[] = {
    {"standard", "(rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29 -0.07 -0.07 -0.05))"},
    {"long", "(rx (fwd 0.1 -0.2 1.1 0.3 -0.05 0.02 0.01) (bwd 0.5 -0.25 0.125 0.1 -0.1 0.05 0.02 -0.01))"},
};
const int kSpacings[] = {0, 1, 2, 3, 7};
constexpr std::size_t kBlocksPerStream = 4;

std::vector<double> stream_of(std::size_t size) {
  std::vector<double> stream(size);
  for (std::size_t i = 0; i < size; ++i) stream[i] = static_cast<double>(i * 7 % 5) * 0.25 - 0.5;
  return stream;
}

std::vector<double> equalized(int spacing, const char* parameters, std::vector<double> stream,
                              const std::vector<std::size_t>& block_sizes) {
  ami_session session(1.0, spacing, parameters);
  EXPECT_EQ(session.init_result(), 1);
  EXPECT_TRUE(session.equalize_in_blocks(stream, block_sizes));
  return stream;
}

TEST(block_bounds, every_block_size_up_to_five_unit_intervals_and_two_samples) {
  discarded_stdout quiet;
  for (const tap_lists& taps : kTapLists) {
    for (int a : kSpacings) {
      for (std::size_t n = 0; n <= 5 * static_cast<std::size_t>(a) + 2; ++n) {
        SCOPED_TRACE(std::string(taps.name) + " taps, a = " + std::to_string(a) + ", block size " +
                     std::to_string(n));
        std::vector<double> stream = stream_of(n * kBlocksPerStream);
        std::vector<double> whole = equalized(a, taps.parameters, stream, {});
        std::vector<double> split =
            equalized(a, taps.parameters, stream, std::vector<std::size_t>(kBlocksPerStream, n));
        ASSERT_TRUE(same_bits(whole, split));
      }
    }
  }
}

}  // namespace
}  // namespace tapline::robust
