#include "tools/host/base/text_file.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tools/host/base/host_error.h"
#include "tools/host/base/input_file.h"

namespace tapline::host {

std::optional<std::string> read_text_file(const std::string& path) { return read_input_text(path, kTextCap); }

void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  file.close();
  if (!file) throw host_error(exit_code::output_failed, "cannot write '" + path + "'");
}

void check_writable(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.empty()) folder = ".";
  if (!std::filesystem::is_directory(folder) || access(folder.c_str(), W_OK) != 0)
    throw host_error(exit_code::output_failed, "cannot write '" + path + "'");
}

}  // namespace tapline::host
