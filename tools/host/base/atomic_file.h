#pragma once

#include <string>
#include <string_view>

namespace tapline::host {

// An output file that appears whole or not at all. The text goes to a
// temporary beside the target (".NAME.tmp-PID-N"); commit() flushes and
// syncs it and renames it over the target, which until then keeps its old
// content. A failure, the destructor before commit(), or SIGINT, SIGTERM or
// SIGHUP remove the temporary. The file keeps an existing target's
// permissions (a new one gets 0666 less the umask), and a target that
// cannot be written is not replaced; a link is followed to the file it
// names. A target that exists but is not a regular file (a terminal, a
// pipe, /dev/null) has no content to keep and is written directly.
class atomic_file {
 public:
  // Throws host_error (output failed) when the file cannot be started.
  explicit atomic_file(const std::string& path);
  ~atomic_file();
  atomic_file(const atomic_file&) = delete;
  atomic_file& operator=(const atomic_file&) = delete;

  // Throws host_error (output failed) when the text cannot be written.
  void write(std::string_view text);
  // Throws host_error (output failed), the target left as it was, when the
  // file cannot be completed.
  void commit();

 private:
  void write_buffer();
  void discard();
  void let_go_of_temporary();
  [[noreturn]] void fail(int error);

  std::string path_;       // as the user named it, for messages
  std::string target_;     // links followed
  std::string temporary_;  // empty when the target is written directly
  int slot_ = -1;          // the temporary's place in the list a signal clears
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tapline::host
