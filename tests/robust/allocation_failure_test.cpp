// Makes the n-th allocation of a whole instance lifecycle fail, for n = 1, 2,
// ... until a run gets through untouched. Every failed call must report 0
// and change nothing, a failed AMI_Init's msg must be the model's static
// empty text, and nothing may leak: the leak checkers (LeakSanitizer in the
// asan preset, valgrind in CI) watch the whole process, and nothing here
// releases a failed call's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interface/message_buffer.h"
#include "memory/allocation.h"
#include "tests/robust/discarded_stdout.h"
#include "tests/support/ami_session.h"
#include "tests/support/msg_text.h"

namespace tapline::robust {

using test_support::ami_session;
using test_support::holds_text_in_readable_bytes;
using test_support::same_bits;
namespace {

struct lifecycle_case {
  const char* name;
  double bit_time;  // in sample intervals
  std::string parameters;
};

void PrintTo(const lifecycle_case& c, std::ostream* out) { *out << c.name; }

std::string numbers(int count, const char* prefix) {
  std::string list;
  for (int i = 1; i <= count; ++i) list += " " + std::string(prefix) + std::to_string(i);
  return list;
}

// Long lists make the parser's lists grow several times; a string longer
// than 8,000 bytes makes the msg buffer grow with it.
const lifecycle_case kCases[] = {
    {"example", 4.0, "(tapline_rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29))"},
    {"long_lists", 3.0, "(rx (fwd" + numbers(40, "0.0") + ") (bwd" + numbers(70, "-0.00") + "))"},
    {"no_lists", 2.0, "(rx)"},
    {"spacing_zero", 0.5, "(rx (fwd 1 0.5) (bwd 0.25))"},
    {"long_string", 1.0, "(rx (fwd" + numbers(1500, "1e-") + "))"},
};

// Consecutive blocks covering the whole stream.
const std::vector<std::size_t> kBlockSizes = {1, 7, 0, 30, 26};

std::vector<double> test_stream() {
  std::vector<double> stream(64);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = i % 3 == 0 ? -1.0 : 1.0;
  return stream;
}

std::string message_line(const std::string& parameters) {
  return " AMI_dll_parameters_in: '" + parameters + "' \n";
}

// Arms the hook for the duration of one lifecycle and tells whether the
// armed allocation was reached.
class failure_at {
 public:
  explicit failure_at(long n) { allocations_until_failure = n; }
  ~failure_at() { allocations_until_failure = 0; }
  failure_at(const failure_at&) = delete;
  failure_at& operator=(const failure_at&) = delete;
  bool happened() const { return allocations_until_failure == 0; }
};

std::vector<double> equalized_without_failures(const lifecycle_case& c) {
  ami_session session(1.0, c.bit_time, c.parameters.c_str());
  std::vector<double> stream = test_stream();
  EXPECT_EQ(session.init_result(), 1);
  EXPECT_TRUE(session.equalize_in_blocks(stream, kBlockSizes));
  return stream;
}

// Hands the stream over block by block until the armed allocation fails:
// that AMI_GetWave must report 0 and leave its block as it was. False when
// the failure came.
bool drive_blocks(ami_session& session, std::vector<double>& stream, const failure_at& armed) {
  std::size_t start = 0;
  for (std::size_t size : kBlockSizes) {
    std::vector<double> before(stream.begin() + start, stream.begin() + start + size);
    long result = session.get_wave(stream.data() + start, size);
    if (armed.happened()) {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), stream.begin() + start));
      return false;
    }
    EXPECT_EQ(result, 1);
    start += size;
  }
  return true;
}

class allocation_failure : public testing::TestWithParam<lifecycle_case> {};

TEST_P(allocation_failure, every_failure_reports_zero_and_changes_nothing) {
  const lifecycle_case& c = GetParam();
  discarded_stdout quiet;
  const std::vector<double> reference = equalized_without_failures(c);
  for (long n = 1;; ++n) {
    SCOPED_TRACE("failing allocation " + std::to_string(n));
    failure_at armed(n);
    ami_session session(1.0, c.bit_time, c.parameters.c_str());
    ASSERT_NE(session.message(), nullptr);
    if (session.init_result() != 1) {
      ASSERT_TRUE(armed.happened());
      EXPECT_EQ(session.handle(), nullptr);
      EXPECT_EQ(session.message(), failure_message());
      EXPECT_TRUE(holds_text_in_readable_bytes(session.message(), ""));
      continue;
    }
    EXPECT_EQ(std::string(session.message()), message_line(c.parameters));
    std::vector<double> stream = test_stream();
    if (!drive_blocks(session, stream, armed)) continue;
    EXPECT_TRUE(same_bits(stream, reference));
    return;
  }
}

INSTANTIATE_TEST_SUITE_P(lifecycles, allocation_failure, testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tapline::robust
