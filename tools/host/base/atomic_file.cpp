#include "tools/host/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "tools/host/base/host_error.h"

namespace tapline::host {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

// The temporaries being written, for the signal handler to remove: fixed
// slots of plain pointers, since a handler may neither lock nor allocate.
constexpr int kSlots = 32;
std::atomic<const char*> g_temporaries[kSlots];
std::atomic<unsigned> g_temporaries_made{0};

extern "C" void remove_temporaries_and_raise(int signal) {
  for (std::atomic<const char*>& slot : g_temporaries)
    if (const char* path = slot.load()) unlink(path);
  // SA_RESETHAND put the default action back: once this handler returns,
  // the signal ends the program as it would have without it.
  raise(signal);
}

// Only a signal left at its default action: one the caller ignores (nohup)
// or handles itself stays so.
void remove_temporaries_on_termination() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
          current.sa_handler != SIG_DFL)
        continue;
      struct sigaction removing {};
      removing.sa_handler = remove_temporaries_and_raise;
      sigemptyset(&removing.sa_mask);
      removing.sa_flags = SA_RESETHAND;
      sigaction(signal, &removing, nullptr);
    }
  });
}

// The slot now holding path; -1 when every slot is taken.
int held_for_signals(const char* path) {
  for (int slot = 0; slot < kSlots; ++slot) {
    const char* empty = nullptr;
    if (g_temporaries[slot].compare_exchange_strong(empty, path)) return slot;
  }
  return -1;
}

std::string followed_link(const std::string& path) {
  std::error_code error;
  if (!fs::is_symlink(path, error)) return path;
  fs::path file = fs::canonical(path, error);
  return error ? path : file.string();
}

// Unique among this program's files and any other process's: ".NAME.tmp-PID-N".
std::string temporary_beside(const std::string& target) {
  fs::path path(target);
  return (path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(getpid()) + "-" +
                                std::to_string(g_temporaries_made++)))
      .string();
}

// The rename lasts a crash only once the folder is on disk too; the file
// is already in place when this fails, so a failure is no failure to write.
void sync_folder_of(const std::string& target) {
  fs::path folder = fs::path(target).parent_path();
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

atomic_file::atomic_file(const std::string& path) : path_(path), target_(followed_link(path)) {
  struct stat existing {};
  bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) fail(errno);
    return;
  }
  // A file its owner made read-only stays so, as it would were it opened for writing.
  if (exists && access(target_.c_str(), W_OK) != 0) fail(errno);
  remove_temporaries_on_termination();
  // Held before it exists, so that no signal can come between its making and its holding.
  temporary_ = temporary_beside(target_);
  slot_ = held_for_signals(temporary_.c_str());
  if (slot_ < 0) fail(EMFILE);
  fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(errno);
  if (exists && fchmod(fd_, existing.st_mode & 07777) != 0) fail(errno);
  buffer_.reserve(kBufferSize);
}

atomic_file::~atomic_file() { discard(); }

void atomic_file::write(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kBufferSize) write_buffer();
}

void atomic_file::commit() {
  write_buffer();
  if (!temporary_.empty() && fsync(fd_) != 0) fail(errno);
  if (close(std::exchange(fd_, -1)) != 0) fail(errno);
  if (temporary_.empty()) return;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
  let_go_of_temporary();
  sync_folder_of(target_);
}

void atomic_file::write_buffer() {
  for (std::size_t done = 0; done < buffer_.size();) {
    ssize_t wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) fail(errno);
    done += static_cast<std::size_t>(wrote);
  }
  buffer_.clear();
}

void atomic_file::discard() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  let_go_of_temporary();
}

void atomic_file::let_go_of_temporary() {
  if (slot_ >= 0) g_temporaries[slot_].store(nullptr);
  slot_ = -1;
  temporary_.clear();
}

void atomic_file::fail(int error) {
  discard();
  throw host_error(exit_code::output_failed, "cannot write '" + path_ + "': " + std::strerror(error));
}

}  // namespace tapline::host
