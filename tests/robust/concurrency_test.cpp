// 64 threads, each creating, driving and closing its own instances at the
// same time, with its own tap spacing, tap lists and block split. Each result
// must equal, bit for bit, the same instance run alone; under ThreadSanitizer
// any state shared between instances shows up as a race.
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "tests/robust/discarded_stdout.h"
#include "tests/support/ami_session.h"

namespace tapline::robust {

using test_support::ami_session;
using test_support::same_bits;
namespace {

constexpr int kThreads = 64;
constexpr int kLifecyclesPerThread = 3;
constexpr std::size_t kStreamSamples = 1500;

struct receiver {
  double bit_time;  // in sample intervals
  std::string parameters;
  std::vector<std::size_t> block_sizes;
};

receiver receiver_of(int id) {
  receiver r;
  r.bit_time = id % 6 + 0.25 * (id % 4);
  r.parameters = "(rx (fwd";
  for (int k = 0; k <= id % 5; ++k) r.parameters += " " + std::to_string(1.0 - 0.3 * k + 0.01 * id);
  r.parameters += ") (bwd";
  for (int l = 0; l < id % 7; ++l) r.parameters += " " + std::to_string(-0.2 / (l + 1) + 0.001 * id);
  r.parameters += "))";
  for (std::size_t size = 1 + id % 3; size < kStreamSamples / 4; size = size * 2 + id % 5) {
    r.block_sizes.push_back(size);
  }
  return r;
}

std::vector<double> stream_of(int id) {
  std::vector<double> stream(kStreamSamples);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = ((i * (id + 3)) % 7 < 3) ? 1.0 : -1.0;
  return stream;
}

std::vector<double> equalized(const receiver& r, int id) {
  ami_session session(1.0, r.bit_time, r.parameters.c_str());
  std::vector<double> stream = stream_of(id);
  if (session.init_result() != 1 || !session.equalize_in_blocks(stream, r.block_sizes)) return {};
  return stream;
}

TEST(concurrency, instances_on_64_threads_match_their_single_threaded_results) {
  std::vector<receiver> receivers;
  for (int id = 0; id < kThreads; ++id) receivers.push_back(receiver_of(id));
  std::vector<std::vector<double>> alone(kThreads);
  std::vector<std::vector<std::vector<double>>> together(
      kThreads, std::vector<std::vector<double>>(kLifecyclesPerThread));
  {
    discarded_stdout quiet;
    for (int id = 0; id < kThreads; ++id) alone[id] = equalized(receivers[id], id);
    std::latch start(kThreads);
    std::vector<std::jthread> threads;
    for (int id = 0; id < kThreads; ++id) {
      threads.emplace_back([&, id] {
        start.arrive_and_wait();
        for (auto& result : together[id]) result = equalized(receivers[id], id);
      });
    }
  }
  for (int id = 0; id < kThreads; ++id) {
    ASSERT_EQ(alone[id].size(), kStreamSamples) << "receiver " << id;
    for (const auto& result : together[id]) EXPECT_TRUE(same_bits(result, alone[id])) << "receiver " << id;
  }
}

}  // namespace
}  // namespace tapline::robust
