// An output file appears whole or not at all: the old file stays until the
// new one is complete, and no temporary is left behind either way.
#include "tools/host/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/base/text_file.h"
#include "tools/tests/program_folder.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;

class atomic_file_test : public program_folder {
 protected:
  void SetUp() override {
    program_folder::SetUp();
    std::ofstream(file("out.txt")) << "old\n";
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
      found.push_back(entry.path().filename().string());
    return found;
  }

  std::string target() const { return file("out.txt").string(); }
};

TEST_F(atomic_file_test, the_old_file_stays_until_the_new_one_is_committed) {
  atomic_file out(target());
  out.write("new\n");
  EXPECT_EQ(read_text(target()), "old\n");
  std::vector<std::string> written = names();
  ASSERT_EQ(written.size(), 2u);
  std::string temporary = written[0] == "out.txt" ? written[1] : written[0];
  EXPECT_EQ(temporary.rfind(".out.txt.tmp-" + std::to_string(getpid()) + "-", 0), 0u) << temporary;
  out.commit();
  EXPECT_EQ(read_text(target()), "new\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(atomic_file_test, a_file_never_committed_leaves_the_old_one_and_no_temporary) {
  {
    atomic_file out(target());
    out.write(std::string(1 << 20, 'x'));  // more than is buffered
  }
  EXPECT_EQ(read_text(target()), "old\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

// What a full disk does to a write, made here by a file size limit.
TEST_F(atomic_file_test, a_failed_write_leaves_the_old_file_and_no_temporary) {
  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  rlimit small = unlimited;
  small.rlim_cur = 4096;
  auto signal_before = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  try {
    write_text_file(target(), std::string(1 << 20, 'x'));
  } catch (const host_error& failure) {
    EXPECT_EQ(failure.code(), exit_code::output_failed);
    error = failure.what();
  }
  setrlimit(RLIMIT_FSIZE, &unlimited);
  std::signal(SIGXFSZ, signal_before);
  EXPECT_EQ(error, "cannot write '" + target() + "': File too large");
  EXPECT_EQ(read_text(target()), "old\n");
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(atomic_file_test, a_folder_that_cannot_be_written_leaves_nothing) {
  std::string missing = file("no/such/folder/out.txt").string();
  try {
    write_text_file(missing, "new\n");
    ADD_FAILURE() << "written";
  } catch (const host_error& failure) {
    EXPECT_EQ(failure.code(), exit_code::output_failed);
    EXPECT_EQ(std::string(failure.what()), "cannot write '" + missing + "': No such file or directory");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

// The file replaced keeps its permissions; a new one gets 0666 less the umask.
TEST_F(atomic_file_test, permissions_are_those_of_the_file_replaced) {
  mode_t umask_before = umask(027);
  struct permissions_case {
    const char* name;
    int old_mode;  // -1: no such file yet
    mode_t expected;
  };
  for (const permissions_case& c :
       {permissions_case{"kept.txt", 0604, 0604}, {"private.txt", 0600, 0600}, {"new.txt", -1, 0640}}) {
    std::string path = file(c.name).string();
    if (c.old_mode >= 0) {
      std::ofstream(path) << "old\n";
      fs::permissions(path, static_cast<fs::perms>(c.old_mode));
    }
    write_text_file(path, "new\n");
    struct stat written {};
    ASSERT_EQ(stat(path.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, c.expected) << c.name;
  }
  umask(umask_before);
}

// Two writers of one file, as two runs given the same --output: the file
// is wholly the one or the other, never a mixture.
TEST_F(atomic_file_test, two_writers_of_one_file_leave_one_of_their_files) {
  atomic_file first(target()), second(target());
  first.write(std::string(100000, '1'));
  second.write(std::string(70000, '2'));
  first.commit();
  EXPECT_EQ(read_text(target()), std::string(100000, '1'));
  second.commit();
  EXPECT_EQ(read_text(target()), std::string(70000, '2'));
  EXPECT_EQ(names(), std::vector<std::string>{"out.txt"});
}

TEST_F(atomic_file_test, a_link_is_followed_to_the_file_it_names) {
  fs::create_symlink("out.txt", file("link.txt"));
  write_text_file(file("link.txt").string(), "new\n");
  EXPECT_TRUE(fs::is_symlink(file("link.txt")));
  EXPECT_EQ(read_text(target()), "new\n");
}

// A device has no content to keep: it is written, not replaced by a file.
TEST_F(atomic_file_test, a_device_is_written_directly) {
  write_text_file("/dev/null", "new\n");
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace tapline::host
