#include "tools/host/base/input_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/tests/expect_error.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;

// A pipe of this process, opened by name as a user's /dev/stdin is; a
// thread writes the bytes and closes it.
class fed_pipe {
 public:
  explicit fed_pipe(std::string bytes) {
    EXPECT_EQ(::pipe(ends_), 0);
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      for (std::size_t done = 0; done < bytes.size();) {
        ssize_t put = ::write(ends_[1], bytes.data() + done, bytes.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      ::close(ends_[1]);
    });
  }
  ~fed_pipe() {
    writer_.join();
    ::close(ends_[0]);
  }
  std::string path() const { return "/dev/fd/" + std::to_string(ends_[0]); }

 private:
  int ends_[2] = {-1, -1};
  std::thread writer_;
};

class input_file_test : public testing::Test {
 public:
  std::string written(const std::string& name, const std::string& bytes) const {
    std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string folder(const std::string& name) const {
    fs::create_directories(folder_ / name);
    return (folder_ / name).string();
  }

 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("tapline_input_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

std::vector<std::string> lines_of(input_file file) {
  std::vector<std::string> lines;
  for (std::string_view line; file.next_line(line);) lines.emplace_back(line);
  return lines;
}

std::string bytes_of(input_file file) {
  std::string bytes;
  char block[1000];
  for (std::size_t got = sizeof block; got == sizeof block;) {
    got = file.read(block, sizeof block);
    bytes.append(block, got);
  }
  return bytes;
}

constexpr input_cap kSmallCap{100, "100 bytes", "a test file"};
constexpr input_cap kLargeCap{1 << 20, "1 MB", "a test file"};
const std::string kMark = "\xEF\xBB\xBF";

// A line longer than a block of reading, a CRLF line, blank lines and a
// last line without its '\n'.
const std::string kLongLine(200000, 'x');
const std::string kText = kMark + "first\r\n\n" + kLongLine + "\n  \nlast";
const std::vector<std::string> kLines{"first\r", "", kLongLine, "  ", "last"};

TEST_F(input_file_test, reads_the_lines_of_a_file_a_stream_and_memory_alike) {
  EXPECT_EQ(lines_of(input_file(written("a.txt", kText), kLargeCap, input_content::text)), kLines);
  fed_pipe pipe(kText);
  EXPECT_EQ(lines_of(input_file(pipe.path(), kLargeCap, input_content::text)), kLines);
  EXPECT_EQ(lines_of(input_file(kText, "memory", input_content::text)), kLines);
}

TEST_F(input_file_test, counts_the_lines_it_returns) {
  input_file file("a\n\nb", "memory", input_content::text);
  std::string_view line;
  for (long expected : {1, 2, 3}) {
    ASSERT_TRUE(file.next_line(line));
    EXPECT_EQ(file.line_number(), expected);
  }
  EXPECT_FALSE(file.next_line(line));
}

// Bytes are what the file holds: a byte-order mark and zero bytes included.
TEST_F(input_file_test, keeps_every_byte_of_binary_content) {
  const std::string bytes = kMark + std::string("\0\x01\n\xff", 4);
  EXPECT_EQ(bytes_of(input_file(written("a.f64", bytes), kSmallCap, input_content::bytes)), bytes);
  EXPECT_EQ(bytes_of(input_file(bytes, "memory", input_content::bytes)), bytes);
  EXPECT_EQ(bytes_of(input_file(written("b.txt", bytes), kSmallCap, input_content::text)), bytes.substr(3));
}

// Every opening of a stream reads it from its start, however far another
// opening has read: a run reads its --input once per pass.
TEST_F(input_file_test, reads_a_stream_again_from_its_start) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + "\n";
  fed_pipe pipe(bytes);
  input_file first(pipe.path(), kLargeCap, input_content::text);
  std::string_view line;
  ASSERT_TRUE(first.next_line(line));
  EXPECT_EQ(line, "0");
  EXPECT_EQ(bytes_of(input_file(pipe.path(), kLargeCap, input_content::bytes)), bytes);
  EXPECT_EQ(bytes_of(std::move(first)), bytes.substr(2));
  EXPECT_EQ(bytes_of(input_file(pipe.path(), kLargeCap, input_content::bytes)), bytes);
}

TEST_F(input_file_test, reads_up_to_its_cap) {
  const std::string hundred(100, 'y');
  EXPECT_EQ(bytes_of(input_file(written("a.txt", hundred), kSmallCap, input_content::text)), hundred);
  fed_pipe pipe(hundred);
  EXPECT_EQ(bytes_of(input_file(pipe.path(), kSmallCap, input_content::text)), hundred);
  // A cap of streams alone lets a regular file be any size.
  constexpr input_cap kStreamsOnly{100, "100 bytes", "a test stream", false};
  const std::string more(1000, 'z');
  EXPECT_EQ(bytes_of(input_file(written("b.txt", more), kStreamsOnly, input_content::text)), more);
}

struct refused_case {
  std::string name;
  // Makes the input in the folder (a pipe lives until the end of the case) and gives its path.
  std::function<std::string(input_file_test&, std::vector<std::unique_ptr<fed_pipe>>&)> input;
  input_cap cap;
  input_content content;
  std::string message;  // with PATH for the input's path
};
void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }

class refused_input : public input_file_test, public testing::WithParamInterface<refused_case> {};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

TEST_P(refused_input, with_a_line_that_says_why) {
  const refused_case& c = GetParam();
  std::vector<std::unique_ptr<fed_pipe>> pipes;
  std::string path = c.input(*this, pipes);
  expect_error(
      [&] {
        input_file file(path, c.cap, c.content);
        lines_of(std::move(file));
      },
      exit_code::bad_input, replaced(c.message, "PATH", path));
}

std::string fed(std::vector<std::unique_ptr<fed_pipe>>& pipes, std::string bytes) {
  pipes.push_back(std::make_unique<fed_pipe>(std::move(bytes)));
  return pipes.back()->path();
}

INSTANTIATE_TEST_SUITE_P(
    table, refused_input,
    testing::Values(
        refused_case{"directory", [](auto& test, auto&) { return test.folder("x.s4p"); }, kLargeCap,
                     input_content::text, "'PATH' is a directory"},
        refused_case{"missing", [](auto& test, auto&) { return test.folder("f") + "/missing.txt"; },
                     kLargeCap, input_content::text, "cannot open 'PATH': No such file or directory"},
        refused_case{"longer_file",
                     [](auto& test, auto&) { return test.written("a.txt", std::string(101, 'y')); },
                     kSmallCap, input_content::bytes,
                     "'PATH' is larger than 100 bytes, the most tapline reads of a test file"},
        refused_case{"longer_stream", [](auto&, auto& pipes) { return fed(pipes, std::string(101, 'y')); },
                     kSmallCap, input_content::bytes,
                     "'PATH' is larger than 100 bytes, the most tapline reads of a test file"},
        refused_case{"endless_line", [](auto&, auto&) { return std::string("/dev/zero"); }, kLargeCap,
                     input_content::text, "PATH:1: a zero byte: this is not a text file"},
        refused_case{"zero_byte",
                     [](auto& test, auto&) { return test.written("a.txt", std::string("1\n2\0\n3\n", 7)); },
                     kLargeCap, input_content::text, "PATH:2: a zero byte: this is not a text file"}));

// A stream's copy goes to $TMPDIR and is unlinked as soon as it is made:
// nothing stays there, whatever ends the program.
TEST_F(input_file_test, keeps_a_streams_copy_in_the_temporary_folder_unlinked) {
  const char* before = std::getenv("TMPDIR");
  std::string kept = before ? before : "";
  std::string temporary = folder("tmp");
  ::setenv("TMPDIR", temporary.c_str(), 1);
  {
    fed_pipe pipe("1\n2\n");
    EXPECT_EQ(lines_of(input_file(pipe.path(), kSmallCap, input_content::text)),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(fs::is_empty(temporary));
  }
  ::setenv("TMPDIR", (temporary + "/missing").c_str(), 1);
  {
    fed_pipe pipe("1\n");
    expect_error([&] { input_file(pipe.path(), kSmallCap, input_content::text); }, exit_code::bad_input,
                 "cannot keep a copy of '" + pipe.path() + "' in $TMPDIR: No such file or directory");
  }
  if (before)
    ::setenv("TMPDIR", kept.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST_F(input_file_test, opens_nothing_that_is_missing) {
  errno = 0;
  EXPECT_FALSE(input_file::open((folder_ / "missing").string(), kSmallCap, input_content::text));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_input_text((folder_ / "missing").string(), kSmallCap), std::nullopt);
  EXPECT_EQ(read_input_text(written("a.ami", kMark + "(rx)\n"), kSmallCap), "(rx)\n");
}

}  // namespace
}  // namespace tapline::host
