// Any split of a stream into blocks, of any sizes, equalises bit for bit like
// one block holding the whole stream, for any tap counts and tap spacing.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "tests/support/model_driver.h"

namespace {

using tapline::test_support::model_instance;
using tapline::test_support::parameter_string;
using tapline::test_support::same_bits;
using tapline::test_support::timing_for;

class stream_case_maker {
 public:
  explicit stream_case_maker(std::uint32_t seed) : random_(seed) {}

  std::int32_t spacing() { return pick(0, 40); }

  std::vector<double> taps() {
    std::vector<double> values(static_cast<std::size_t>(pick(0, 12)));
    for (double& v : values) {
      v = std::uniform_real_distribution<double>(-0.6, 0.6)(random_);
      // Now and then a tap that would turn a missing sample into NaN.
      if (pick(0, 40) == 0) v = std::numeric_limits<double>::infinity();
      if (v == 0.0) v = 0.5;  // the parser drops zeros
    }
    return values;
  }

  std::vector<double> stream(std::size_t length) {
    std::vector<double> samples(length);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (double& s : samples) s = noise(random_);
    return samples;
  }

  // Block sizes biased toward the awkward ones: empty, single samples,
  // shorter than one UI and shorter than the feedback history.
  std::vector<std::size_t> split(std::size_t length, std::int32_t a) {
    std::vector<std::size_t> sizes;
    std::size_t left = length;
    while (left > 0) {
      std::size_t size = 0;
      switch (pick(0, 5)) {
        case 0:
          size = 0;
          break;
        case 1:
          size = 1;
          break;
        case 2:
          size = static_cast<std::size_t>(pick(0, std::max(a - 1, 0)));
          break;
        case 3:
          size = static_cast<std::size_t>(pick(0, 5 * a));
          break;
        default:
          size = static_cast<std::size_t>(pick(1, 400));
          break;
      }
      size = std::min(size, left);
      sizes.push_back(size);
      left -= size;
    }
    return sizes;
  }

  std::size_t length() { return static_cast<std::size_t>(pick(0, 900)); }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::mt19937 random_;
};

TEST(StreamContinuity, AnySplitEqualsOneWholeBlock) {
  stream_case_maker make(20261222);
  for (int trial = 0; trial < 300; ++trial) {
    std::int32_t a = make.spacing();
    std::string parameters = parameter_string(make.taps(), make.taps());
    std::vector<double> input = make.stream(make.length());
    model_instance whole(parameters, timing_for(a));
    ASSERT_TRUE(whole.created()) << parameters;
    std::vector<double> expected = whole.equalize_whole(input);
    for (int split = 0; split < 10; ++split) {
      std::vector<std::size_t> sizes = make.split(input.size(), a);
      model_instance blocks(parameters, timing_for(a));
      ASSERT_TRUE(same_bits(blocks.equalize(input, sizes), expected))
          << "trial " << trial << " split " << split << " a=" << a << " " << parameters;
    }
  }
}

}  // namespace
