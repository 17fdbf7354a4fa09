// The impulse matrix the host hands AMI_Init, seen by a stub model that
// describes it in its msg text.
#include "tools/host/driving/ami_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tools/host/base/host_error.h"
#include "tools/tests/expect_error.h"

#include "tools/host/driving/pulse_through_model.h"

namespace tapline::host {
namespace {

simulation_setup setup_with(std::vector<double> impulse, std::vector<std::vector<double>> aggressors) {
  simulation_setup setup;
  setup.impulse = std::move(impulse);
  setup.aggressor_impulses = std::move(aggressors);
  setup.sample_interval = 1e-12;
  setup.bit_time = 32e-12;
  return setup;
}

// The stub reports, per column c, sum_i m[c row_size + i] and
// sum_i i m[c row_size + i]: where a column's samples sit shows in the second.
TEST(ami_session, hands_ami_init_the_victim_then_each_aggressor_as_a_column_of_the_longest_length) {
  ami_library model(STUB_REPORTING_MATRIX);
  struct table_row {
    simulation_setup setup;
    std::string message;
  };
  for (const table_row& row : std::vector<table_row>{
           {setup_with({1, 2, 3}, {}), "row_size=3 aggressors=0 column0=6,8"},
           // 1 2 3 0 | 10 20 0 0 | 100 200 300 400
           {setup_with({1, 2, 3}, {{10, 20}, {100, 200, 300, 400}}),
            "row_size=4 aggressors=2 column0=6,8 column1=30,20 column2=1000,2000"},
           // 1 2 3 4 5 | 0 0 7 0 0
           {setup_with({1, 2, 3, 4, 5}, {{0, 0, 7}}), "row_size=5 aggressors=1 column0=15,40 column1=7,14"},
       }) {
    ami_session session(model, row.setup);
    EXPECT_EQ(session.message(), row.message);
  }
}

// The stub multiplies the wave by the number of columns it was given.
TEST(ami_session, keeps_the_aggressor_columns_for_the_waveform_and_the_pulse_helpers_drop_them) {
  ami_library model(STUB_REPORTING_MATRIX);
  simulation_setup setup = setup_with({1, 2, 3}, {{4}, {5}});
  std::vector<double> wave = {1.0, -2.0, 0.5};
  ami_session(model, setup).equalize(wave.data(), wave.size());
  EXPECT_EQ(wave, (std::vector<double>{3.0, -6.0, 1.5}));
  EXPECT_EQ(equalized_pulse(model, setup, {1.0, -2.0}, 1), (std::vector<double>{1.0, -2.0, 0.0}));
  EXPECT_EQ(unit_sample_response(model, setup, 2), (std::vector<double>{1.0, 0.0}));
}

// Where the first sample that is not finite sits, in the check's vector
// loop or its tail, in the first block or a later one: of the input, or
// (finite samples times three columns) of the output. An input that is not
// finite in any block comes first, as if the whole input were checked
// before the model ran. Finite extremes pass.
TEST(ami_session, names_the_first_sample_that_is_not_finite_in_or_out) {
  ami_library model(STUB_REPORTING_MATRIX);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kBiggest = std::numeric_limits<double>::max();
  struct placed {
    std::size_t at;
    double value;
  };
  struct table_row {
    std::size_t size;
    long block_size;
    std::vector<placed> samples;
    int columns;  // the stub's gain
    std::string error;
  };
  for (const table_row& row : std::vector<table_row>{
           {1, 1024, {{0, kInf}}, 1, "input is not finite from sample 0 on"},
           {9, 1024, {{8, -kInf}}, 1, "input is not finite from sample 8 on"},
           {37, 1024, {{5, kNaN}, {36, kInf}}, 1, "input is not finite from sample 5 on"},
           {37, 8, {{35, -kNaN}, {36, kNaN}}, 1, "input is not finite from sample 35 on"},
           {64, 1024, {{63, kBiggest}}, 3, "output is not finite from sample 63 on"},
           {40, 8, {{2, -kBiggest / 2}, {30, kBiggest}}, 3, "output is not finite from sample 2 on"},
           {40, 8, {{2, kBiggest}, {30, kInf}}, 3, "input is not finite from sample 30 on"},
       }) {
    std::vector<double> wave(row.size, std::numeric_limits<double>::denorm_min());
    wave.front() = -0.0;
    for (const placed& sample : row.samples) wave[sample.at] = sample.value;
    simulation_setup setup = setup_with({1}, std::vector<std::vector<double>>(row.columns - 1, {1}));
    setup.block_size = row.block_size;
    ami_session session(model, setup);
    try {
      session.equalize(wave.data(), wave.size());
      ADD_FAILURE() << "no error: " << row.error;
    } catch (const host_error& error) {
      EXPECT_NE(error.message().find("the model's " + row.error), std::string::npos) << error.message();
    }
  }
  std::vector<double> extremes{
      kBiggest / 4, -kBiggest / 4, std::numeric_limits<double>::denorm_min(), -0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
  ami_session session(model, setup_with({1}, {{1}, {1}}));
  EXPECT_NO_THROW(session.equalize(extremes.data(), extremes.size()));
}

// A repeated pass's input and output are checked by the caller: the
// session passes them on as they are, and the caller's check names the same
// sample (as the stream's index) in the same words and with the same exit
// code as the session's own check.
TEST(ami_session, a_check_by_the_caller_fails_in_the_same_words) {
  ami_library model(STUB_REPORTING_MATRIX);
  constexpr double kBiggest = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  using check = void (*)(std::int64_t, const double*, std::size_t);
  struct table_row {
    double sample;  // at 30 of a call after 1000 samples
    int columns;    // the stub's gain
    check caller_check;
    bool on_output;  // what the caller checks: the wave after the model, else before
    exit_code code;
    std::string message;
  };
  for (const table_row& row : std::vector<table_row>{
           {kInf, 1, refuse_input_not_finite, false, exit_code::bad_input,
            "the model's input is not finite from sample 1030 on (the channel or the waveform sent through "
            "it is "
            "too large)"},
           {kBiggest, 3, refuse_output_not_finite, true, exit_code::model_failed,
            "the model's output is not finite from sample 1030 on (unstable feedback taps?)"},
       }) {
    SCOPED_TRACE(row.message);
    simulation_setup setup = setup_with({1}, std::vector<std::vector<double>>(row.columns - 1, {1}));
    setup.block_size = 8;
    std::vector<double> first(1000, 1.0), wave(40, 1.0);
    wave[30] = row.sample;
    std::vector<double> checked(wave), passed(wave);
    ami_session session(model, setup);
    session.equalize(first.data(), first.size());
    expect_error([&] { session.equalize(checked.data(), checked.size()); }, row.code, row.message);
    setup.checked_by_caller = true;
    ami_session passing(model, setup);
    passing.equalize(first.data(), first.size());
    EXPECT_NO_THROW(passing.equalize(passed.data(), passed.size()));
    const std::vector<double>& seen = row.on_output ? passed : wave;
    EXPECT_EQ(std::abs(seen[30]), kInf);
    expect_error([&] { row.caller_check(1000, seen.data(), seen.size()); }, row.code, row.message);
    EXPECT_NO_THROW(row.caller_check(1000, seen.data(), 30));
  }
}

}  // namespace
}  // namespace tapline::host
