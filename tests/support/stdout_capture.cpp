#include "tests/support/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace tapline::test_support {

std::string capture_stdout(const std::function<void()>& action) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) throw std::runtime_error("no temporary file for stdout");
  int saved = dup(STDOUT_FILENO);
  dup2(fileno(sink), STDOUT_FILENO);
  action();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::string printed;
  std::rewind(sink);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, sink)) > 0;) printed.append(chunk, n);
  std::fclose(sink);
  return printed;
}

}  // namespace tapline::test_support
