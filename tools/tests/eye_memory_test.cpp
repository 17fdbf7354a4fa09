// The statistical eye's memory, estimated before it is built: near the peak
// the program reaches, and every command that builds an eye refuses one over
// --max-memory before any long work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/tests/program_folder.h"

extern char** environ;

namespace tapline::host {
namespace {

constexpr const char* kRefusal = "the statistical eye would take about ";

// The estimate a refusal names, in bytes: "... about 66.4 MB, ..." or "... about 4.33 GB, ...".
double estimate_in(const std::string& message) {
  std::size_t at = message.find(kRefusal);
  if (at == std::string::npos) return 0.0;
  std::string figure = message.substr(at + std::string(kRefusal).size());
  return std::stod(figure) * (figure.find(" GB") < figure.find(" MB") ? 1e9 : 1e6);
}

// The program's peak resident memory over a run that succeeds, in bytes.
double peak_bytes(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), TAPLINE_PROGRAM);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawn(&child, TAPLINE_PROGRAM, &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return 0.0;
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  bool ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ran ? static_cast<double>(usage.ru_maxrss) * 1024.0 : 0.0;
}

// valgrind runs its client with its own libraries preloaded. A child spawned
// from it starts as a copy of valgrind's process, and the peak the kernel
// keeps for the child spans that copy as well as the program it executes.
bool under_valgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::string(preload).find("vgpreload") != std::string::npos;
}

class eye_memory : public program_folder {};

// The estimate leaves out only the program itself (a few MB), and the heap
// holds what it counts: without crosstalk it has come within 5 % of the
// peak from 60 MB to 4.4 GB.
TEST_F(eye_memory, the_estimate_is_near_the_measured_peak) {
  if (TAPLINE_SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory is no part of the estimate";
  if (under_valgrind()) GTEST_SKIP() << "a child forked from valgrind counts valgrind's image in its peak";
  const std::vector<std::vector<std::string>> settings{
      {"run", "--statistical-only", "--samples-per-ui", "64", "--noise-rms", "0.002", "--rj", "1e-11"},
      {"run", "--statistical-only", "--samples-per-ui", "96", "--rj", "1.5e-11", "--threads", "1"},
      {"run", "--statistical-only", "--samples-per-ui", "128", "--dj", "2e-10"},
  };
  for (std::vector<std::string> arguments : settings) {
    double peak = peak_bytes(arguments);
    arguments.insert(arguments.end(), {"--max-memory", "1e6"});
    double estimate = estimate_in(run(arguments).err);
    ASSERT_GT(peak, 0.0) << arguments[3];
    EXPECT_NEAR(estimate / peak, 1.0, 0.15) << arguments[3] << ": estimate " << estimate << ", peak " << peak;
  }
}

// Each command checks its eyes once their pulses are known, before the
// PRBS run, the search or the eye; a sweep's case is a failed row.
TEST_F(eye_memory, every_command_that_builds_an_eye_refuses_one_over_the_bound) {
  struct refusal {
    std::vector<std::string> arguments;
    int exit_code;
    std::string shown_in;  // "err": the error line; "out": the failed case's row
  };
  const std::vector<refusal> refusals{
      {{"run"}, 2, "err"},
      {{"demo"}, 2, "err"},
      {{"channel", TAPLINE_CHANNEL}, 2, "err"},
      {{"tune"}, 2, "err"},
      {{"sweep", "--channel", TAPLINE_CHANNEL}, 7, "out"},
  };
  for (refusal r : refusals) {
    r.arguments.insert(r.arguments.end(), {"--max-memory", "1e6"});
    program_result result = run(r.arguments);
    EXPECT_EQ(result.exit_code, r.exit_code) << r.arguments[0] << ": " << result.err;
    const std::string& shown = r.shown_in == "err" ? result.err : result.out;
    EXPECT_NE(shown.find(kRefusal), std::string::npos) << r.arguments[0] << ": " << shown;
    EXPECT_NE(shown.find("more than --max-memory (1 MB): lower --samples-per-ui, or raise --max-memory"),
              std::string::npos)
        << shown;
    EXPECT_FALSE(std::filesystem::exists(file("eye.svg"))) << "demo drew its eye before refusing it";
  }
}

}  // namespace
}  // namespace tapline::host
