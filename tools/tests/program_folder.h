#pragma once

// Runs the tapline program as a user does, in a folder of the test's own,
// and reads back what it printed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tapline::host {

struct program_result {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class program_folder : public testing::Test {
 protected:
  void SetUp() override {
    // Unique per process, so two build trees can run their tests at once.
    folder_ = std::filesystem::temp_directory_path() /
              ("tapline_test_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path file(const std::string& name) const { return folder_ / name; }

  // Runs tapline in the test's own folder with the arguments as given.
  program_result run(const std::vector<std::string>& arguments) const {
    std::string command = "cd '" + folder_.string() + "' && '" TAPLINE_PROGRAM "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " >'" + file("out.txt").string() + "' 2>'" + file("err.txt").string() + "'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(file("out.txt")),
            read_text(file("err.txt"))};
  }

  std::filesystem::path folder_;
};

}  // namespace tapline::host
