#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace tapline::robust {

// Sends standard output to /dev/null while alive: AMI_Init prints its legal
// notice and parser lines on every call, which would bury the test report.
class discarded_stdout {
 public:
  discarded_stdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null_device = open("/dev/null", O_WRONLY);
    dup2(null_device, STDOUT_FILENO);
    close(null_device);
  }
  ~discarded_stdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  discarded_stdout(const discarded_stdout&) = delete;
  discarded_stdout& operator=(const discarded_stdout&) = delete;

 private:
  int saved_;
};

}  // namespace tapline::robust
