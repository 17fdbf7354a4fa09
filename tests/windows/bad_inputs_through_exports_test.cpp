// What the exports do with arguments they cannot use: a 0 result, no
// instance, nothing changed, and no parser line on the console. A failed
// AMI_Init's msg is one of the DLL's static texts, nothing allocated.
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "tests/golden/model_instance.h"
#include "tests/support/msg_text.h"

namespace tapline_test {
namespace {

constexpr const char* kParameters = "(rx (fwd 1 0.5) (bwd 0.25))";

struct init_arguments {
  bool impulse_matrix = true;
  bool memory_handle = true;
  const char* parameters = kParameters;
  double sample_interval = 25e-12;
  double bit_time = 100e-12;
};

struct init_failure_row {
  const char* name;
  init_arguments arguments;
  std::string message;  // what msg points to afterwards
};

const std::vector<init_failure_row>& init_failure_rows() {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  static const std::vector<init_failure_row> rows = {
      {"null impulse_matrix", {.impulse_matrix = false}, ""},
      {"null AMI_memory_handle", {.memory_handle = false}, ""},
      {"null AMI_parameters_in", {.parameters = nullptr}, " AMI_dll_parameters_in: '(null)' \n"},
      {"zero sample_interval", {.sample_interval = 0.0}, ""},
      {"negative bit_time", {.bit_time = -100e-12}, ""},
      {"bit_time not a number", {.bit_time = kNaN}, ""},
      {"infinite bit_time", {.bit_time = kInfinity}, ""},
  };
  return rows;
}

class bad_inputs_through_exports : public through_exports {};

TEST_F(bad_inputs_through_exports, init_fails_without_handing_out_an_instance) {
  std::map<std::string, const char*> address_of_text;
  for (const init_failure_row& row : init_failure_rows()) {
    SCOPED_TRACE(row.name);
    const init_arguments& arguments = row.arguments;
    double impulse_matrix[1] = {1.0};
    std::string parameters = arguments.parameters != nullptr ? arguments.parameters : "";
    int untouched = 0;
    void* memory = &untouched;
    char* msg = nullptr;
    long result = -1;
    std::string console = console_output_of([&] {
      result =
          library().init(arguments.impulse_matrix ? impulse_matrix : nullptr, 1, 0, arguments.sample_interval,
                         arguments.bit_time, arguments.parameters != nullptr ? parameters.data() : nullptr,
                         nullptr, arguments.memory_handle ? &memory : nullptr, &msg);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(memory, &untouched);
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(std::string(msg), row.message);
    EXPECT_TRUE(tapline::test_support::holds_text_in_readable_bytes(msg, row.message));
    EXPECT_EQ(address_of_text.emplace(row.message, msg).first->second, msg) << "one static text per message";
    EXPECT_FALSE(console.empty()) << "the legal notice comes before any check";
    EXPECT_EQ(console.find(">>"), std::string::npos) << console;
  }
}

TEST_F(bad_inputs_through_exports, init_accepts_a_null_msg) {
  double impulse_matrix[1] = {1.0};
  std::string parameters = kParameters;
  void* memory = nullptr;
  long result = -1;
  console_output_of([&] {
    result =
        library().init(impulse_matrix, 1, 0, 25e-12, 100e-12, parameters.data(), nullptr, &memory, nullptr);
  });
  EXPECT_EQ(result, 1);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(library().close(memory), 1);
}

// A failed AMI_GetWave changes neither the block nor the stream: the blocks
// around it come out as if it had never been made.
TEST_F(bad_inputs_through_exports, get_wave_failures_change_nothing) {
  std::vector<double> stream = {1, -1, 0.5, 2, -0.25, 1, 0, -2};
  model_instance reference(library(), kParameters, 25e-12, 50e-12);
  ASSERT_TRUE(reference.created());
  std::vector<double> expected = reference.equalize(stream, {4, 4});

  struct failing_call {
    const char* name;
    bool null_wave;
    bool null_memory;
    long wave_size;
  };
  for (const failing_call& call :
       {failing_call{"null wave", true, false, 4}, failing_call{"null AMI_memory", false, true, 4},
        failing_call{"negative wave_size", false, false, -4}}) {
    SCOPED_TRACE(call.name);
    model_instance instance(library(), kParameters, 25e-12, 50e-12);
    ASSERT_TRUE(instance.created());
    std::vector<double> wave = stream;
    ASSERT_EQ(instance.get_wave(wave.data(), 4), 1);
    std::vector<double> second_block(wave.begin() + 4, wave.end());
    void* memory = call.null_memory ? nullptr : instance.memory();
    EXPECT_EQ(library().get_wave(call.null_wave ? nullptr : wave.data() + 4, call.wave_size, nullptr, nullptr,
                                 memory),
              0);
    EXPECT_TRUE(same_bits(std::vector<double>(wave.begin() + 4, wave.end()), second_block));
    ASSERT_EQ(instance.get_wave(wave.data() + 4, 4), 1);
    EXPECT_TRUE(same_bits(wave, expected));
  }
}

TEST_F(bad_inputs_through_exports, parameters_out_and_clock_times_are_never_touched) {
  double impulse_matrix[1] = {1.0};
  std::string parameters = kParameters;
  char simulator_text[] = "owned by the simulator";
  char* parameters_out = simulator_text;
  void* memory = nullptr;
  char* msg = nullptr;
  console_output_of([&] {
    EXPECT_EQ(library().init(impulse_matrix, 1, 0, 25e-12, 100e-12, parameters.data(), &parameters_out,
                             &memory, &msg),
              1);
  });
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(parameters_out, simulator_text);

  std::vector<double> wave = {1, 2, 3, 4};
  std::vector<double> clock_times = {-1, -2, -3, -4};
  EXPECT_EQ(library().get_wave(wave.data(), 4, clock_times.data(), &parameters_out, memory), 1);
  EXPECT_EQ(parameters_out, simulator_text);
  EXPECT_EQ(clock_times, (std::vector<double>{-1, -2, -3, -4}));
  EXPECT_STREQ(simulator_text, "owned by the simulator");
  EXPECT_EQ(library().close(memory), 1);
}

TEST_F(bad_inputs_through_exports, close_of_a_null_handle_returns_1) {
  EXPECT_EQ(library().close(nullptr), 1);
}

}  // namespace
}  // namespace tapline_test
