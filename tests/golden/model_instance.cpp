#include "tests/golden/model_instance.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iomanip>
#include <numeric>
#include <sstream>
#include <utility>

namespace tapline_test {

model_instance::model_instance(const model_library& library, std::string parameters, double sample_interval,
                               double bit_time)
    : library_(library), parameters_(std::move(parameters)) {
  // The model only reads the impulse response; one sample is enough for it.
  double impulse_matrix[1] = {1.0};
  char* msg = nullptr;
  long result = 0;
  console_ = console_output_of([&] {
    result = library_.init(impulse_matrix, 1, 0, sample_interval, bit_time, parameters_.data(), nullptr,
                           &memory_, &msg);
  });
  if (msg != nullptr) message_ = msg;
  if (result != 1) memory_ = nullptr;
}

model_instance::~model_instance() {
  if (memory_ != nullptr) library_.close(memory_);
}

long model_instance::get_wave(double* wave, long wave_size) const {
  return library_.get_wave(wave, wave_size, nullptr, nullptr, memory_);
}

std::vector<double> model_instance::equalize(std::vector<double> stream,
                                             const std::vector<long>& blocks) const {
  long total = std::accumulate(blocks.begin(), blocks.end(), 0L);
  EXPECT_EQ(static_cast<std::size_t>(total), stream.size()) << "the blocks must cover the stream";
  if (static_cast<std::size_t>(total) > stream.size()) return {};
  double* next = stream.data();
  for (long block : blocks) {
    EXPECT_EQ(get_wave(next, block), 1) << "block of " << block << " samples";
    next += block;
  }
  return stream;
}

std::vector<long> blocks_of(std::size_t total, long block_size) {
  std::vector<long> blocks;
  for (std::size_t done = 0; done < total; done += static_cast<std::size_t>(block_size)) {
    blocks.push_back(
        static_cast<long>(std::min<std::size_t>(static_cast<std::size_t>(block_size), total - done)));
  }
  return blocks;
}

::testing::AssertionResult same_bits(const std::vector<double>& actual, const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() << " samples where " << expected.size() << " were expected";
  }
  auto bits = [](double sample) { return std::bit_cast<std::uint64_t>(sample); };
  auto same = [&](double a, double e) { return bits(a) == bits(e); };
  auto [got, wanted] = std::mismatch(actual.begin(), actual.end(), expected.begin(), same);
  if (got == actual.end()) return ::testing::AssertionSuccess();
  std::ostringstream text;
  text << std::setprecision(17) << "sample " << got - actual.begin() << " is " << *got << " (bits "
       << std::hex << bits(*got) << std::dec << ") where " << *wanted << " (bits " << std::hex
       << bits(*wanted) << ") was expected";
  return ::testing::AssertionFailure() << text.str();
}

}  // namespace tapline_test
