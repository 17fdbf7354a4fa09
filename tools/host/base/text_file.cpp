#include "tools/host/base/text_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/host/base/atomic_file.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/input_file.h"

namespace tapline::host {

namespace {

[[noreturn]] void standard_output_failed(int error) {
  throw host_error(exit_code::output_failed,
                   std::string("cannot write to standard output: ") + std::strerror(error));
}

}  // namespace

std::optional<std::string> read_text_file(const std::string& path) { return read_input_text(path, kTextCap); }

void write_text_file(const std::string& path, const std::string& text) {
  atomic_file file(path);
  file.write(text);
  file.commit();
}

void check_writable(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (!std::filesystem::is_directory(folder) || access(folder.c_str(), W_OK) != 0)
    throw host_error(exit_code::output_failed, "cannot write '" + path + "'");
}

void write_standard_output(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) standard_output_failed(errno);
}

void close_standard_output() {
  if (std::fflush(stdout) != 0) standard_output_failed(errno);
  // A write that failed earlier may have left nothing to flush, and no reason.
  if (std::ferror(stdout) != 0) standard_output_failed(EIO);
  if (std::fclose(stdout) != 0) standard_output_failed(errno);
}

}  // namespace tapline::host
