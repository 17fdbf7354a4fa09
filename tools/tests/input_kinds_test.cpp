// The tapline program given inputs that are not plain files: pipes, FIFOs,
// devices, directories, impossible S parameters, files that start with a
// byte-order mark.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tests/program_folder.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

std::string quoted(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) line += " '" + argument + "'";
  return line;
}

// A received-looking waveform, one sample per line.
std::string wave_text() {
  std::string text;
  for (int n = 0; n < 3000; ++n)
    text += std::to_string(0.4 * std::sin(0.31 * n) + 0.1 * std::cos(0.07 * n)) + "\n";
  return text;
}

// A short channel, in 1/s at the run's sample interval.
std::string impulse_text() { return "0\n4e11\n2.5e11\n1e11\n3e10\n0\n"; }

std::string two_port_text() {
  return "# GHz S MA R 50\n0 0 0 1 0 1 0 0 0\n5 0.1 0 0.8 -90 0.8 -90 0.1 0\n10 0.1 0 0.5 -180 0.5 -180 0.1 "
         "0\n";
}

std::string ami_text() { return read_text(TAPLINE_AMI_FILE); }

// Every run here keeps its temporary files in the test's own tmp/, which
// must be empty afterwards.
class input_kinds : public program_folder {
 protected:
  // A shell line in the test's folder; {tapline} stands for the program.
  program_result shell(const std::string& line) const {
    fs::create_directories(file("tmp"));
    std::string command = "cd '" + folder_.string() + "' && { export TMPDIR=\"$PWD/tmp\"; " +
                          replaced(line, "{tapline}", "'" TAPLINE_PROGRAM "'") + "; } >'" +
                          file("out.txt").string() + "' 2>'" + file("err.txt").string() + "'";
    int status = std::system(command.c_str());
    EXPECT_TRUE(fs::is_empty(file("tmp"))) << line;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(file("out.txt")),
            read_text(file("err.txt"))};
  }

  void write(const std::string& name, const std::string& text) const {
    fs::create_directories(file(name).parent_path());
    std::ofstream(file(name), std::ios::binary) << text;
  }
};

// The host's error: the last line of standard error.
std::string last_line(const std::string& err) {
  std::size_t start = err.rfind('\n', err.size() - 2);
  return err.substr(start == std::string::npos ? 0 : start + 1);
}

enum class feed { pipe, fifo };

struct fed_case {
  std::string name;
  std::string file;  // written from the text below
  std::string (*text)();
  feed how;
  std::vector<std::string> arguments;  // {} for the input, {out} for an output file
};
void PrintTo(const fed_case& c, std::ostream* out) { *out << c.name; }

class fed_input : public input_kinds, public testing::WithParamInterface<fed_case> {};

// A run reads its --input once per pass, a channel is looked at before it
// is read: a stream must serve them all as the file does.
TEST_P(fed_input, gives_what_the_file_gives) {
  const fed_case& c = GetParam();
  write(c.file, c.text());
  std::string fed = c.how == feed::pipe ? "/dev/stdin" : "fifo_" + c.file;
  auto line = [&](const std::string& input, const std::string& out) {
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(replaced(replaced(argument, "{out}", out), "{}", input));
    return "{tapline}" + quoted(arguments);
  };
  program_result plain = shell(line(c.file, "plain.out"));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  std::string feeding = c.how == feed::pipe
                            ? "cat '" + c.file + "' | "
                            : "mkfifo '" + fed + "' && { cat '" + c.file + "' > '" + fed + "' & } && ";
  program_result streamed = shell(feeding + line(fed, "fed.out"));
  ASSERT_EQ(streamed.exit_code, 0) << streamed.err;
  EXPECT_EQ(replaced(replaced(streamed.out, fed, c.file), "fed.out", "plain.out"), plain.out);
  if (fs::exists(file("plain.out"))) {
    EXPECT_EQ(read_text(file("fed.out")), read_text(file("plain.out")));
  }
}

const std::vector<std::string> kWaveRun{"run",        "--input", "{}",     "--samples-per-ui", "8",
                                        "--bit-time", "1e-10",   "--json", "--output",         "{out}"};

INSTANTIATE_TEST_SUITE_P(
    table, fed_input,
    testing::Values(fed_case{"waveform_through_a_pipe", "wave.txt", wave_text, feed::pipe, kWaveRun},
                    fed_case{"waveform_through_a_fifo", "wave.txt", wave_text, feed::fifo, kWaveRun},
                    fed_case{"impulse_file_through_a_pipe",
                             "impulse.txt",
                             impulse_text,
                             feed::pipe,
                             {"run", "--channel", "{}", "--bits", "2000", "--json"}},
                    fed_case{"touchstone_through_a_fifo",
                             "ch.s2p",
                             two_port_text,
                             feed::fifo,
                             {"channel", "{}", "--bit-time", "1e-10", "--json"}},
                    fed_case{"ami_through_a_pipe", "rx.ami", ami_text, feed::pipe, {"params", "{}"}},
                    fed_case{"ami_through_a_fifo",
                             "rx.ami",
                             ami_text,
                             feed::fifo,
                             {"run", "--ami", "{}", "--bits", "2000", "--json"}}));

struct refused_case {
  std::string name;
  std::string before;  // shell words before the program: a feeding pipe, files made
  std::vector<std::string> arguments;
  std::string message;
};
void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }

class odd_input : public input_kinds, public testing::WithParamInterface<refused_case> {};

TEST_P(odd_input, with_one_line_and_exit_code_3) {
  const refused_case& c = GetParam();
  program_result result = shell(c.before + " {tapline}" + quoted(c.arguments));
  EXPECT_EQ(result.exit_code, 3) << result.err;
  EXPECT_EQ(last_line(result.err), "tapline: " + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    table, odd_input,
    testing::Values(
        refused_case{"endless_channel",
                     "",
                     {"channel", "/dev/zero"},
                     "/dev/zero:1: a zero byte: this is not a text file"},
        refused_case{"endless_waveform",
                     "",
                     {"run", "--input", "/dev/zero"},
                     "/dev/zero:1: a zero byte: this is not a text file"},
        refused_case{"endless_ami",
                     "",
                     {"run", "--ami", "/dev/zero"},
                     "'/dev/zero' is larger than 16 MB, the most tapline reads of a .ami file"},
        refused_case{"endless_ami_pipe",
                     "yes '(x' |",
                     {"params", "/dev/stdin"},
                     "'/dev/stdin' is larger than 16 MB, the most tapline reads of a .ami file"},
        refused_case{
            "touchstone_directory", "mkdir x.s4p &&", {"channel", "x.s4p"}, "'x.s4p' is a directory"},
        refused_case{"channel_directory", "mkdir x &&", {"run", "--channel", "x"}, "'x' is a directory"},
        refused_case{"aggressor_directory",
                     "mkdir x.s4p &&",
                     {"run", "--channel", TAPLINE_CHANNEL, "--aggressor", "x.s4p"},
                     "'x.s4p' is a directory"},
        refused_case{"waveform_directory", "mkdir x &&", {"run", "--input", "x"}, "'x' is a directory"},
        refused_case{"ami_directory", "mkdir x.ami &&", {"params", "x.ami"}, "'x.ami' is a directory"},
        refused_case{
            "impossible_s21",
            "printf '# GHz S MA R 50\\n0 0 0 1 0 1 0 0 0\\n10 0 0 1.4e200 0 1.4e200 0 0 0\\n' > x.s2p &&",
            {"run", "--channel", "x.s2p"},
            "x.s2p:3: the pair 1.4e+200 0 has |S| = 1.4e+200, above 10; a channel's |S| is at most "
            "about 1"},
        refused_case{"bad_sample_through_a_pipe",
                     "printf '0.1\\nabc\\n' |",
                     {"run", "--input", "/dev/stdin"},
                     "/dev/stdin:2: 'abc' is not a number"},
        refused_case{
            "unnamed_touchstone_1x",
            "cat '" TAPLINE_CHANNEL "' |",
            {"channel", "/dev/stdin"},
            "/dev/stdin: cannot tell the number of ports: a Touchstone 1.x file is named .sNp (.s2p, "
            ".s4p...) and a 2.0 file starts with [Version] 2.0"}));

struct marked_case {
  std::string name;
  std::string file;
  std::string (*text)();
  std::vector<std::string> arguments;  // {} for the file
};
void PrintTo(const marked_case& c, std::ostream* out) { *out << c.name; }

class marked_input : public input_kinds, public testing::WithParamInterface<marked_case> {};

TEST_P(marked_input, reads_as_without_its_byte_order_mark) {
  const marked_case& c = GetParam();
  write("plain/" + c.file, c.text());
  write("marked/" + c.file, "\xEF\xBB\xBF" + c.text());
  auto line = [&](const std::string& folder) {
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments)
      arguments.push_back(replaced(argument, "{}", folder + c.file));
    return "{tapline}" + quoted(arguments);
  };
  program_result plain = shell(line("plain/"));
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  program_result marked = shell(line("marked/"));
  ASSERT_EQ(marked.exit_code, 0) << marked.err;
  EXPECT_EQ(replaced(marked.out, "marked/", "plain/"), plain.out);
}

INSTANTIATE_TEST_SUITE_P(
    table, marked_input,
    testing::Values(
        marked_case{
            "touchstone", "ch.s2p", two_port_text, {"channel", "{}", "--bit-time", "1e-10", "--json"}},
        marked_case{"ami", "rx.ami", ami_text, {"params", "{}"}},
        marked_case{"waveform",
                    "wave.txt",
                    wave_text,
                    {"run", "--input", "{}", "--samples-per-ui", "8", "--bit-time", "1e-10", "--json"}},
        marked_case{"impulse_file",
                    "impulse.txt",
                    impulse_text,
                    {"run", "--channel", "{}", "--bits", "2000", "--json"}}));

}  // namespace
}  // namespace tapline::host
