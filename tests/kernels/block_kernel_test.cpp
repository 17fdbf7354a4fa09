// Every optimised block kernel against the literal path, byte for byte, over
// whole streams cut into blocks: the kernels must not change a single bit of
// any output sample, NaN payloads and signed zeros included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "equalizer/block_kernel.h"
#include "equalizer/stream_history.h"

namespace tapline {

// Test names and failure messages name the kernel rather than dump its bytes.
void PrintTo(const block_kernel& kernel, std::ostream* out) { *out << kernel.name; }

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct stream_case {
  std::string name;
  std::int32_t samples_per_bit;
  std::vector<double> fwd;
  std::vector<double> bwd;
  std::vector<double> samples;
  std::vector<std::int64_t> block_sizes;  // consecutive blocks covering the samples
};

// Fills what the stream allocated with NaN: a read of a slot that holds
// no stream sample yet then shows in the output.
void poison_histories(stream_history& stream, const block_taps& taps) {
  std::fill_n(stream.input_history, stream.input_span + 1, kNaN);
  std::fill_n(stream.output_history, stream.output_span + 1, kNaN);
  std::fill_n(stream.kernel_scratch, block_kernel_scratch_size(taps), kNaN);
}

// Runs the stream through fresh histories whose block kernel is `kernel`,
// each block in a buffer of its own, so that a read outside the block does
// not find the neighbouring samples (and the sanitizers see it).
std::vector<double> equalize_stream(block_kernel_fn kernel, const stream_case& c) {
  const block_taps taps{c.samples_per_bit, c.fwd.data(), static_cast<std::int32_t>(c.fwd.size()),
                        c.bwd.data(), static_cast<std::int32_t>(c.bwd.size())};
  stream_history stream{};
  std::vector<double> output;
  if (!allocate_histories(stream, taps)) {
    ADD_FAILURE() << "no memory for the histories";
    return output;
  }
  poison_histories(stream, taps);
  stream.block_kernel = kernel;
  auto next = c.samples.begin();
  for (std::int64_t size : c.block_sizes) {
    std::unique_ptr<double[]> block(new double[static_cast<std::size_t>(size)]);  // never null, even empty
    std::copy(next, next + size, block.get());
    equalize_next_block(stream, taps, block.get(), size);
    stream.history_ready = 1;
    output.insert(output.end(), block.get(), block.get() + size);
    next += size;
  }
  release_histories(stream);
  return output;
}

std::int64_t first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<std::int64_t>(i);
  }
  return -1;
}

std::string bits_of(const std::vector<double>& wave, std::int64_t at) {
  if (at < 0) return {};
  std::uint64_t bits;
  std::memcpy(&bits, &wave[static_cast<std::size_t>(at)], sizeof bits);
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// Block sizes that cover `total` samples: empty blocks, blocks shorter than
// a vector or than the histories, odd sizes, and some longer than the
// kernels' staging chunk.
std::vector<std::int64_t> random_split(std::mt19937_64& rng, std::int64_t total) {
  std::vector<std::int64_t> sizes;
  std::uniform_int_distribution<int> kind(0, 5);
  while (total > 0) {
    std::int64_t limit = std::array<std::int64_t, 6>{0, 1, 3, 7, 97, 2100}[kind(rng)];
    std::int64_t size = std::min(total, std::uniform_int_distribution<std::int64_t>(0, limit)(rng));
    sizes.push_back(size);
    total -= size;
  }
  sizes.push_back(0);
  return sizes;
}

std::vector<double> random_values(std::mt19937_64& rng, std::size_t count, const std::vector<double>& pool) {
  std::vector<double> values(count);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() * 8);
  for (double& v : values) {
    std::size_t i = pick(rng);
    v = i < pool.size() ? pool[i] : uniform(rng);  // mostly ordinary, sometimes special
  }
  return values;
}

stream_case random_stream(std::mt19937_64& rng, std::int32_t a, std::size_t fwd_count, std::size_t bwd_count,
                          const std::vector<double>& coeff_pool, const std::vector<double>& sample_pool) {
  stream_case c;
  c.name =
      "a=" + std::to_string(a) + " fwd=" + std::to_string(fwd_count) + " bwd=" + std::to_string(bwd_count);
  c.samples_per_bit = a;
  c.fwd = random_values(rng, fwd_count, coeff_pool);
  c.bwd = random_values(rng, bwd_count, coeff_pool);
  std::int64_t reach = std::int64_t{a} * static_cast<std::int64_t>(std::max(fwd_count, bwd_count));
  std::int64_t length = std::uniform_int_distribution<std::int64_t>(0, 3 * reach + 2600)(rng);
  c.samples = random_values(rng, static_cast<std::size_t>(length), sample_pool);
  c.block_sizes = random_split(rng, length);
  return c;
}

constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kSubnormal = std::numeric_limits<double>::min() / 3.0;
constexpr int kMaxTaps = 12;
constexpr std::int32_t kMaxSpacing = 64;

// Every tap spacing from 0 to 64 with every feed-forward and every feedback
// tap count from 0 to 12 (the other count drawn at random), and a few wide
// spacings; ordinary values.
std::vector<stream_case> tap_grid_cases() {
  std::mt19937_64 rng(20240611);
  std::uniform_int_distribution<std::size_t> taps(0, kMaxTaps);
  std::vector<stream_case> cases;
  for (std::int32_t a = 0; a <= kMaxSpacing; ++a) {
    for (std::size_t count = 0; count <= kMaxTaps; ++count) {
      cases.push_back(random_stream(rng, a, count, taps(rng), {}, {}));
      cases.push_back(random_stream(rng, a, taps(rng), count, {}, {}));
    }
  }
  // Taps reaching further back than the kernels stage at a time.
  for (std::int32_t a : {100, 257, 1000}) {
    for (std::size_t count : {1, 5, 12}) cases.push_back(random_stream(rng, a, count, count, {}, {}));
  }
  return cases;
}

// Infinite and NaN-producing coefficients, whose products with the zeros
// before the stream would be NaN if a kernel did not stop where the literal
// path stops, and samples that are NaN, infinite, subnormal or signed zeros.
std::vector<stream_case> special_value_cases() {
  const std::vector<double> samples{kNaN, -kNaN, kInf, -kInf, kTiny, -kTiny, kSubnormal, 0.0, -0.0, 1e308};
  const std::vector<double> coeffs{kInf, -kInf, 0.0, -0.0, kTiny, 1e300, -1.0};
  std::mt19937_64 rng(7);
  std::vector<stream_case> cases;
  for (std::int32_t a : {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 31, 64}) {
    for (std::size_t fwd_count : {1, 3, 8}) {
      for (std::size_t bwd_count : {0, 1, 5, 12}) {
        cases.push_back(random_stream(rng, a, fwd_count, bwd_count, coeffs, {}));
        cases.push_back(random_stream(rng, a, fwd_count, bwd_count, {}, samples));
        cases.push_back(random_stream(rng, a, fwd_count, bwd_count, coeffs, samples));
      }
    }
  }
  // Only signed zeros in and out: a sum that skipped its 0.0 start would keep -0.0.
  for (std::int32_t a : {1, 4, 6}) cases.push_back(random_stream(rng, a, 3, 5, {-0.0, 0.0}, {-0.0, 0.0}));
  return cases;
}

class block_kernel_test : public testing::TestWithParam<block_kernel> {
 protected:
  void SetUp() override {
    if (!GetParam().runs_on_this_cpu())
      GTEST_SKIP() << GetParam().name << " needs an instruction set this CPU lacks";
  }

  void expect_literal_output(const std::vector<stream_case>& cases) {
    block_kernel_fn literal = block_kernels().front().run;
    for (const stream_case& c : cases) {
      std::vector<double> expected = equalize_stream(literal, c);
      std::vector<double> actual = equalize_stream(GetParam().run, c);
      std::int64_t at = first_difference(expected, actual);
      EXPECT_EQ(at, -1) << c.name << ", " << c.samples.size() << " samples in " << c.block_sizes.size()
                        << " blocks: first different sample " << at << " literal " << bits_of(expected, at)
                        << " kernel " << bits_of(actual, at);
    }
  }
};

TEST_P(block_kernel_test, matches_literal_path_for_every_tap_spacing_and_count) {
  expect_literal_output(tap_grid_cases());
}

TEST_P(block_kernel_test, matches_literal_path_on_special_values) {
  expect_literal_output(special_value_cases());
}

std::vector<block_kernel> optimised_kernels() {
  auto kernels = block_kernels();
  return {kernels.begin() + 1, kernels.end()};
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(block_kernel_test);
INSTANTIATE_TEST_SUITE_P(kernels, block_kernel_test, testing::ValuesIn(optimised_kernels()),
                         [](const testing::TestParamInfo<block_kernel>& kernel) {
                           return std::string(kernel.param.name);
                         });

}  // namespace
}  // namespace tapline
