#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "interface/legal_notice.h"
#include "interface/model_state.h"
#include "interface/tapline_ami.h"
#include "tests/support/msg_text.h"
#include "tests/support/parameter_string_cases.h"
#include "tests/support/stdout_capture.h"

namespace {

using tapline::model_state;
using tapline::test_support::capture_stdout;
using tapline::test_support::holds_text_in_readable_bytes;
using tapline::test_support::parser_lines;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char kParameters[] = "(tapline_rx (fwd -0.17 1.4 0.33) (bwd -0.73 -0.29))";
constexpr char kNullParametersLine[] = " AMI_dll_parameters_in: '(null)' \n";

std::string legal_notice() { return capture_stdout(tapline::print_legal_notice); }

// One AMI_Init call with everything it printed and handed back.
struct init_call {
  double sample_interval = 3.125e-12;
  double bit_time = 100e-12;
  bool impulse = true;
  bool handle = true;
  bool message = true;
  const char* parameters = kParameters;

  long result = -1;
  void* instance = nullptr;
  char* msg = nullptr;
  char* parameters_out = nullptr;
  std::string printed{};

  init_call& run() {
    static_assert(sizeof(void*) == sizeof(char*));
    double impulse_matrix[8] = {0.5, 0.25};
    std::vector<char> text;
    char* text_in = nullptr;
    if (parameters != nullptr) {
      text.assign(parameters, parameters + std::char_traits<char>::length(parameters) + 1);
      text_in = text.data();
    }
    char sentinel_text[] = "host's own";
    parameters_out = sentinel_text;
    printed = capture_stdout([&] {
      result = AMI_Init(impulse ? impulse_matrix : nullptr, 8, 0, sample_interval, bit_time, text_in,
                        &parameters_out, handle ? &instance : nullptr, message ? &msg : nullptr);
    });
    parameters_out_untouched = parameters_out == sentinel_text && std::string(sentinel_text) == "host's own";
    impulse_untouched = impulse_matrix[0] == 0.5 && impulse_matrix[1] == 0.25;
    return *this;
  }
  bool parameters_out_untouched = false;
  bool impulse_untouched = false;

  model_state& state() const { return *static_cast<model_state*>(instance); }
  // A failed call leaves nothing to release: the leak checkers watch that.
  ~init_call() {
    if (result == 1) AMI_Close(instance);
  }
};

// A failed call hands out no instance, leaves msg holding the given text in
// 8,000 readable bytes and prints only the legal notice.
void expect_refused(const init_call& call, const std::string& message) {
  EXPECT_EQ(call.result, 0);
  EXPECT_EQ(call.instance, nullptr);
  ASSERT_NE(call.msg, nullptr);
  EXPECT_EQ(std::string(call.msg), message);
  EXPECT_TRUE(holds_text_in_readable_bytes(call.msg, message));
  EXPECT_EQ(call.printed, legal_notice());
}

// Whether the address lies in a mapping of this process that cannot be
// written, as the library's read-only data is and the heap is not.
bool in_read_only_memory(const void* address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  auto at = reinterpret_cast<std::uintptr_t>(address);
  std::uintmax_t start = 0;
  std::uintmax_t end = 0;
  char permissions[5] = {};
  bool read_only = false;
  while (std::fscanf(maps, "%jx-%jx %4s%*[^\n]", &start, &end, permissions) == 3) {
    if (start <= at && at < end) {
      read_only = permissions[0] == 'r' && permissions[1] != 'w';
      break;
    }
  }
  std::fclose(maps);
  return read_only;
}

TEST(AmiInit, CreatesAnInstanceWithTheMessageAndConsoleLines) {
  init_call call;
  call.run();
  ASSERT_EQ(call.result, 1);
  ASSERT_NE(call.instance, nullptr);
  std::string line = std::string(" AMI_dll_parameters_in: '") + kParameters + "' \n";
  EXPECT_EQ(std::string(call.msg), line);
  EXPECT_TRUE(holds_text_in_readable_bytes(call.msg, line));
  EXPECT_EQ(call.printed, legal_notice() + parser_lines(5));
  EXPECT_TRUE(call.parameters_out_untouched);
  EXPECT_TRUE(call.impulse_untouched);
  EXPECT_EQ(call.state().fwd_count, 3);
  EXPECT_EQ(call.state().bwd_count, 2);
  EXPECT_EQ(call.state().history_ready, 0);
}

TEST(AmiInit, LegalNoticeNamesTheProductLicenceAndWarranty) {
  std::string notice = legal_notice();
  for (const char* phrase : {"Tapline", "Copyright (c) 2026", "MIT License", "without warranty"}) {
    EXPECT_NE(notice.find(phrase), std::string::npos) << phrase;
  }
}

struct spacing_case {
  double sample_interval;
  double bit_time;
  std::int32_t samples_per_bit;
};
void PrintTo(const spacing_case& c, std::ostream* out) {
  *out << "bit_time " << c.bit_time << " / sample_interval " << c.sample_interval;
}

class TapSpacing : public ::testing::TestWithParam<spacing_case> {};

TEST_P(TapSpacing, TruncatesTheRatioTowardZero) {
  init_call call;
  call.sample_interval = GetParam().sample_interval;
  call.bit_time = GetParam().bit_time;
  call.run();
  ASSERT_EQ(call.result, 1);
  EXPECT_EQ(call.state().samples_per_bit, GetParam().samples_per_bit);
}

INSTANTIATE_TEST_SUITE_P(Ratios, TapSpacing,
                         ::testing::Values(spacing_case{3.125e-12, 100e-12, 32},
                                           spacing_case{1.0, std::nextafter(32.0, 0.0), 31},
                                           spacing_case{100e-12, 99e-12, 0}, spacing_case{1.0, 0.0, 0},
                                           spacing_case{1.0, 1000.9, 1000}));

class UnusableTapSpacing : public ::testing::TestWithParam<spacing_case> {};

TEST_P(UnusableTapSpacing, FailsAndHandsNothingOut) {
  init_call call;
  call.sample_interval = GetParam().sample_interval;
  call.bit_time = GetParam().bit_time;
  call.run();
  expect_refused(call, "");
}

INSTANTIATE_TEST_SUITE_P(Ratios, UnusableTapSpacing,
                         ::testing::Values(spacing_case{0.0, 100e-12, 0},  // infinite
                                           spacing_case{0.0, 0.0, 0},      // not a number
                                           spacing_case{1e-12, kNaN, 0}, spacing_case{kNaN, 1e-12, 0},
                                           spacing_case{1e-12, kInf, 0},
                                           spacing_case{-1e-12, 100e-12, 0},   // negative
                                           spacing_case{1e-12, -0.5e-12, 0},   // negative, below one
                                           spacing_case{1.0, 429496730.0, 0},  // histories too long
                                           spacing_case{1e-300, 1e10, 0}));

TEST(AmiInit, NullImpulseMatrixOrMemoryHandleFailsWithAnEmptyMessage) {
  for (bool null_impulse : {true, false}) {
    init_call call;
    call.impulse = !null_impulse;
    call.handle = null_impulse;
    call.run();
    expect_refused(call, "");
  }
}

TEST(AmiInit, NullParameterStringFailsWithTheMessageLineOfNull) {
  init_call call;
  call.parameters = nullptr;
  call.run();
  expect_refused(call, kNullParametersLine);
}

// A failed call's msg is one of the model's own static texts, none of them
// allocated: every failure with the same text gets the same address, which
// lies in read-only memory. A null string behind an earlier failure (no
// impulse matrix, an unusable ratio) gets the empty text.
TEST(AmiInit, FailuresPointMsgAtOneReadOnlyTextPerMessage) {
  struct failure {
    const char* name;
    init_call call;
    const char* message;
  };
  const failure failures[] = {
      {"null impulse_matrix", {.impulse = false}, ""},
      {"null AMI_memory_handle", {.handle = false}, ""},
      {"ratio not a number", {.sample_interval = 0.0, .bit_time = 0.0}, ""},
      {"null AMI_parameters_in", {.parameters = nullptr}, kNullParametersLine},
      {"null string, null impulse_matrix", {.impulse = false, .parameters = nullptr}, ""},
      {"null string, infinite ratio", {.sample_interval = 0.0, .parameters = nullptr}, ""},
  };
  std::map<std::string, const char*> address_of_text;
  for (int round = 0; round < 2; ++round) {
    for (const failure& f : failures) {
      SCOPED_TRACE(f.name);
      init_call call = f.call;
      call.run();
      expect_refused(call, f.message);
      EXPECT_EQ(address_of_text.emplace(f.message, call.msg).first->second, call.msg);
      EXPECT_TRUE(in_read_only_memory(call.msg));
    }
  }
  EXPECT_EQ(address_of_text.size(), 2u);
}

TEST(AmiInit, NullMsgIsNotWrittenAndTheInstanceStillWorks) {
  init_call call;
  call.message = false;
  call.run();
  ASSERT_EQ(call.result, 1);
  std::vector<double> wave = {1.0, 0.0, 0.0};
  EXPECT_EQ(AMI_GetWave(wave.data(), 3, nullptr, nullptr, call.instance), 1);
  EXPECT_EQ(wave[0], -0.17);
}

TEST(AmiInit, MessageHoldsAParameterStringOfAMegabyte) {
  std::string parameters = "(tapline_rx (fwd 1.0) (bwd";
  while (parameters.size() < (1u << 20)) parameters += " 0.000001";
  parameters += "))";
  init_call call;
  call.parameters = parameters.c_str();
  call.run();
  ASSERT_EQ(call.result, 1);
  EXPECT_EQ(std::string(call.msg), " AMI_dll_parameters_in: '" + parameters + "' \n");
}

TEST(AmiInit, StringWithoutListsEqualisesEveryBlockToZero) {
  init_call call;
  call.parameters = "(tapline_rx (gain 3))";
  call.run();
  ASSERT_EQ(call.result, 1);
  EXPECT_EQ(call.printed, legal_notice() + parser_lines(0));
  std::vector<double> wave = {1.0, -2.0, 3.0};
  ASSERT_EQ(AMI_GetWave(wave.data(), 3, nullptr, nullptr, call.instance), 1);
  EXPECT_EQ(wave, (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(AmiClose, AcceptsANullHandle) { EXPECT_EQ(AMI_Close(nullptr), 1); }

}  // namespace
