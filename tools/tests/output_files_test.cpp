// The program's outputs: a file is written whole or not at all, whatever
// stops the program; no output replaces an input; and output that cannot
// be written, to a file or to standard output, is a failure (exit 5).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/tests/program_folder.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;

constexpr int kOutputFailed = 5;
constexpr rlim_t kUnlimited = RLIM_INFINITY;

class program_outputs : public program_folder {
 protected:
  // Starts tapline in the test's folder, its standard output to `out` and
  // its error to err.txt; a file size limit stands for a full disk.
  pid_t started(const std::vector<std::string>& arguments, const std::string& out,
                rlim_t file_size_limit = kUnlimited) const {
    std::vector<std::string> words{TAPLINE_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string err = file("err.txt").string();
    pid_t child = fork();
    if (child != 0) return child;
    if (chdir(folder_.c_str()) != 0) _exit(126);
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    // Past the limit a write fails, as on a full disk, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{file_size_limit, kUnlimited};
    if (file_size_limit != kUnlimited) setrlimit(RLIMIT_FSIZE, &limit);
    execv(argv[0], argv.data());
    _exit(127);
  }

  static int exit_code_of(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string last_error_line() const {
    std::string err = read_text(file("err.txt"));
    std::size_t last = err.rfind('\n', err.size() - 2);
    return err.substr(last == std::string::npos ? 0 : last + 1);
  }

  bool temporary_left() const {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
      if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
  }

  void copy(const std::string& from, const std::string& name) const { fs::copy_file(from, file(name)); }
};

struct refused_case {
  std::vector<std::string> arguments;
  std::string message;  // the whole of standard error
};

TEST_F(program_outputs, an_output_that_is_an_input_or_another_output_is_refused) {
  std::ofstream(file("wave.txt")) << "0.1\n-0.1\n";
  fs::create_symlink("wave.txt", file("link.txt"));
  copy(TAPLINE_AMI_FILE, "v.ami");
  copy(TAPLINE_CHANNEL, "v.s4p");
  copy(TAPLINE_CHANNEL, "w.s4p");
  copy(STUB_REFUSING_INIT, "m.so");
  std::ofstream(file("old.svg")) << "old\n";
  const std::vector<refused_case> cases{
      {{"run", "--input", "wave.txt", "--output", "wave.txt"},
       "tapline: --output 'wave.txt' is the same file as --input 'wave.txt': an output may not replace an "
       "input\n"},
      {{"run", "--input", "wave.txt", "--output", "link.txt"},
       "tapline: --output 'link.txt' is the same file as --input 'wave.txt': an output may not replace an "
       "input\n"},
      {{"run", "--ami", "v.ami", "--report", "v.ami"},
       "tapline: --report 'v.ami' is the same file as --ami 'v.ami': an output may not replace an input\n"},
      {{"run", "--channel", "v.s4p+w.s4p:1,3,2,4", "--svg", "w.s4p"},
       "tapline: --svg 'w.s4p' is the same file as --channel 'w.s4p': an output may not replace an input\n"},
      {{"run", "--channel", "v.s4p", "--aggressor", "w.s4p:1,3,2,4", "--report", "./w.s4p"},
       "tapline: --report './w.s4p' is the same file as --aggressor 'w.s4p': an output may not replace an "
       "input\n"},
      {{"run", "--model", "m.so", "--output", "m.so"},
       "tapline: --output 'm.so' is the same file as --model 'm.so': an output may not replace an input\n"},
      {{"channel", "v.s4p", "--svg", "v.s4p"},
       "tapline: --svg 'v.s4p' is the same file as the channel file 'v.s4p': an output may not replace an "
       "input\n"},
      {{"tune", "--ami", "v.ami", "--write-ami", "tuned.ami", "--svg", "v.ami"},
       "tapline: --svg 'v.ami' is the same file as --ami 'v.ami': an output may not replace an input\n"},
      {{"sweep", "--channel", "v.s4p", "--csv", "v.s4p"},
       "tapline: --csv 'v.s4p' is the same file as --channel 'v.s4p': an output may not replace an input\n"},
      {{"sweep", "--channel", "v.s4p", "--ami", "v.ami", "--json-lines", "v.ami"},
       "tapline: --json-lines 'v.ami' is the same file as --ami 'v.ami': an output may not replace an "
       "input\n"},
      {{"run", "--svg", "new.svg", "--report", "./new.svg"},
       "tapline: --svg 'new.svg' and --report './new.svg' are the same file: give each output its own\n"},
      {{"tune", "--report", "old.svg", "--write-ami", "old.svg"},
       "tapline: --report 'old.svg' and --write-ami 'old.svg' are the same file: give each output its own\n"},
      {{"sweep", "--channel", "v.s4p", "--csv", "rows.txt", "--report", "rows.txt"},
       "tapline: --report 'rows.txt' and --csv 'rows.txt' are the same file: give each output its own\n"},
  };
  for (const refused_case& c : cases) {
    program_result result = run(c.arguments);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(read_text(file("wave.txt")), "0.1\n-0.1\n");
  EXPECT_EQ(read_text(file("v.ami")), read_text(TAPLINE_AMI_FILE));
  for (const char* channel : {"v.s4p", "w.s4p"})
    EXPECT_EQ(read_text(file(channel)), read_text(TAPLINE_CHANNEL)) << channel;
  EXPECT_EQ(read_text(file("m.so")), read_text(STUB_REFUSING_INIT));
  EXPECT_EQ(read_text(file("old.svg")), "old\n");
  for (const char* name : {"new.svg", "rows.txt", "tuned.ami"}) EXPECT_FALSE(fs::exists(file(name))) << name;
}

// The tuned .ami over the one it was tuned from: the natural request.
TEST_F(program_outputs, write_ami_may_replace_its_own_ami) {
  copy(TAPLINE_AMI_FILE, "mine.ami");
  program_result result = run({"tune", "--ami", "mine.ami", "--write-ami", "mine.ami", "--statistical-only"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::string tuned = read_text(file("mine.ami"));
  EXPECT_NE(tuned, read_text(TAPLINE_AMI_FILE));
  EXPECT_EQ(run({"params", "mine.ami"}).exit_code, 0);
  EXPECT_FALSE(temporary_left());
}

// Each output on a disk that fills before it is written: the old file
// stays whole, and no temporary is left.
TEST_F(program_outputs, a_full_disk_leaves_the_old_file_and_no_temporary) {
  constexpr rlim_t kRoom = 2048;  // less than the .ami, the waveform and the page
  copy(TAPLINE_AMI_FILE, "mine.ami");
  struct full_disk_case {
    std::vector<std::string> arguments;
    std::string output;
  };
  const std::vector<full_disk_case> cases{
      {{"run", "--bits", "1000", "--output", "wave.txt"}, "wave.txt"},
      {{"run", "--bits", "1000", "--report", "page.html"}, "page.html"},
      {{"run", "--bits", "1000", "--svg", "eye.svg"}, "eye.svg"},
      {{"tune", "--ami", "mine.ami", "--write-ami", "mine.ami", "--statistical-only"}, "mine.ami"},
  };
  for (const full_disk_case& c : cases) {
    std::string old = c.output == "mine.ami" ? read_text(TAPLINE_AMI_FILE) : "old\n";
    if (c.output != "mine.ami") std::ofstream(file(c.output)) << old;
    EXPECT_EQ(exit_code_of(started(c.arguments, "/dev/null", kRoom)), kOutputFailed) << c.output;
    EXPECT_EQ(last_error_line(), "tapline: cannot write '" + c.output + "': File too large\n");
    EXPECT_EQ(read_text(file(c.output)), old) << c.output;
    EXPECT_FALSE(temporary_left()) << c.output;
  }
}

// Interrupted while the waveform is being written: the old waveform stays.
TEST_F(program_outputs, a_signal_leaves_the_old_output_and_no_temporary) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    std::ofstream(file("wave.txt")) << "old\n";
    pid_t child = started({"run", "--bits", "300000", "--output", "wave.txt"}, "/dev/null");
    // The temporary appears when the last pass, the one written, starts.
    for (int wait = 0; wait < 2000 && !temporary_left(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(temporary_left()) << "no temporary while the waveform is written";
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
    EXPECT_EQ(read_text(file("wave.txt")), "old\n") << signal;
    EXPECT_FALSE(temporary_left()) << signal;
  }
}

// Standard output on a full disk: whatever the command, a failure.
TEST_F(program_outputs, standard_output_that_cannot_be_written_is_exit_5) {
  const std::vector<std::vector<std::string>> commands{
      {"run", "--bits", "1000", "--json"},
      {"demo", "--bits", "1000", "--svg", "eye.svg"},
      {"params", TAPLINE_AMI_FILE},
      {"channel", TAPLINE_CHANNEL},
      {"sweep", "--channel", TAPLINE_CHANNEL},
      {"sweep", "--channel", TAPLINE_CHANNEL, "--bit-time", "1e-10,5e-11", "--emit-commands", "cases"},
      {"help"},
      {"--version"},
  };
  for (const std::vector<std::string>& command : commands) {
    EXPECT_EQ(exit_code_of(started(command, "/dev/full")), kOutputFailed) << command[0];
    EXPECT_EQ(last_error_line(), "tapline: cannot write to standard output: No space left on device\n")
        << command[0];
  }
}

// A bad --csv is found before a single case runs, and nothing is written.
TEST_F(program_outputs, sweep_checks_its_outputs_before_the_first_case) {
  std::string missing = file("no/such/folder/rows.csv").string();
  program_result result =
      run({"sweep", "--channel", TAPLINE_CHANNEL, "--report", "page.html", "--csv", missing});
  EXPECT_EQ(result.exit_code, kOutputFailed);
  EXPECT_EQ(result.err, "tapline: cannot write '" + missing + "'\n");
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(file("page.html")));
}

// One output of a sweep that cannot be written keeps none of the others
// back, nor the table; the sweep still fails.
TEST_F(program_outputs, sweep_writes_its_other_outputs_when_one_fails) {
  constexpr rlim_t kRoom = 16384;  // more than the CSV and the page, less than the JSON lines
  std::ofstream(file("cases.jsonl")) << "old\n";
  pid_t child = started({"sweep", "--channel", TAPLINE_CHANNEL, "--csv", "rows.csv", "--json-lines",
                         "cases.jsonl", "--report", "page.html"},
                        file("out.txt").string(), kRoom);
  EXPECT_EQ(exit_code_of(child), kOutputFailed);
  EXPECT_EQ(last_error_line(), "tapline: cannot write 'cases.jsonl': File too large\n");
  std::string out = read_text(file("out.txt"));
  EXPECT_NE(out.find("1 cases, 0 failed\nCSV written to rows.csv\nReport page written to page.html\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(read_text(file("cases.jsonl")), "old\n");
  EXPECT_NE(read_text(file("rows.csv")).find("\n1,"), std::string::npos);
  EXPECT_NE(read_text(file("page.html")).find("</html>"), std::string::npos);
  EXPECT_FALSE(temporary_left());
}

}  // namespace
}  // namespace tapline::host
