// Tap spacings of millions of samples per unit interval are accepted, with
// histories of gigabytes that a stream fills only as it goes.
// Short blocks must cost the host what they hold, not what the histories
// could hold: a regression here shows as a run that exhausts memory. (Not
// run under ThreadSanitizer or valgrind, whose allocators zero-fill every
// history themselves, touching all of it whatever the model does.)
#include <gtest/gtest.h>

#include <vector>

#include "tests/robust/discarded_stdout.h"
#include "tests/support/ami_session.h"

namespace tapline::robust {

using test_support::ami_session;
using test_support::same_bits;
namespace {

constexpr double kSpacing = 1 << 26;
constexpr char kParameters[] = "(rx (fwd 1.4 -0.17 0.33) (bwd -0.73 -0.29 -0.07 -0.07 -0.05))";
const std::vector<std::size_t> kBlockSizes = {1, 5, 0, 20, 3, 3, 3, 3, 3, 3, 3, 3, 3};

std::vector<double> stream_of(std::size_t size) {
  std::vector<double> stream(size);
  for (std::size_t i = 0; i < size; ++i) stream[i] = i % 4 < 2 ? 1.0 : -1.0;
  return stream;
}

TEST(huge_tap_spacing, short_blocks_are_equalised_as_one_stream) {
  discarded_stdout quiet;
  ami_session whole(1.0, kSpacing, kParameters);
  ami_session split(1.0, kSpacing, kParameters);
  if (whole.init_result() != 1 || split.init_result() != 1) {
    GTEST_SKIP() << "this host refuses histories of this size, which AMI_Init reports as a failure";
  }
  std::vector<double> one_block = stream_of(80);
  std::vector<double> in_blocks = one_block;
  ASSERT_TRUE(whole.equalize_in_blocks(one_block, {}));
  ASSERT_TRUE(split.equalize_in_blocks(in_blocks, kBlockSizes));
  EXPECT_TRUE(same_bits(one_block, in_blocks));
}

}  // namespace
}  // namespace tapline::robust
