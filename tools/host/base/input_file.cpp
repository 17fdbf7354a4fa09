#include "tools/host/base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "tools/host/base/host_error.h"

namespace tapline::host {

// Where an input_file's bytes come from, by offset, so that several readers
// of one stream each keep their own place.
class input_source {
 public:
  virtual ~input_source() = default;
  // Up to count bytes from offset, fewer at the end (0 past it). Throws
  // host_error (bad input) when they cannot be read.
  virtual std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) = 0;
};

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 16;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void unreadable(const std::string& path, int error) {
  throw host_error(exit_code::bad_input, "cannot read '" + path + "': " + std::strerror(error));
}

[[noreturn]] void refuse_larger(const std::string& path, const input_cap& cap) {
  throw host_error(exit_code::bad_input, "'" + path + "' is larger than " + std::string(cap.size_text) +
                                             ", the most tapline reads of " + std::string(cap.kind));
}

// A descriptor closed with its owner.
class owned_descriptor {
 public:
  explicit owned_descriptor(int descriptor) : descriptor_(descriptor) {}
  ~owned_descriptor() { ::close(descriptor_); }
  owned_descriptor(const owned_descriptor&) = delete;
  owned_descriptor& operator=(const owned_descriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

std::size_t read_retrying(int descriptor, char* out, std::size_t count, std::uint64_t offset,
                          const std::string& path) {
  for (;;) {
    ssize_t got = ::pread(descriptor, out, count, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) unreadable(path, errno);
  }
}

class regular_source : public input_source {
 public:
  regular_source(int descriptor, std::string path) : file_(descriptor), path_(std::move(path)) {}

  std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) override {
    return read_retrying(file_.get(), out, count, offset, path_);
  }

 private:
  owned_descriptor file_;
  std::string path_;
};

// An unlinked file in $TMPDIR: it goes when the program ends, however it ends.
int anonymous_temporary_file(const std::string& for_path) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error)
    throw host_error(exit_code::bad_input,
                     "cannot keep a copy of '" + for_path + "' in $TMPDIR: " + error.message());
  std::string name = (folder / "tapline-stream-XXXXXX").string();
  int descriptor = ::mkostemp(name.data(), O_CLOEXEC);
  if (descriptor < 0)
    throw host_error(exit_code::bad_input, "cannot keep a copy of '" + for_path + "' in " + folder.string() +
                                               ": " + std::strerror(errno));
  ::unlink(name.c_str());
  return descriptor;
}

// A stream's bytes as far as any reader has come, kept so that every reader
// reads them all from the start.
class stream_copy : public input_source {
 public:
  stream_copy(int stream, std::string path)
      : stream_(stream), copy_(anonymous_temporary_file(path)), path_(std::move(path)) {}

  std::size_t read_at(std::uint64_t offset, char* out, std::size_t count) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (offset < kept_)
      return read_retrying(copy_.get(), out,
                           static_cast<std::size_t>(std::min<std::uint64_t>(count, kept_ - offset)), offset,
                           path_);
    if (ended_ || count == 0) return 0;
    std::size_t got = read_stream(out, count);
    ended_ = got == 0;
    keep(out, got);
    return got;
  }

 private:
  std::size_t read_stream(char* out, std::size_t count) const {
    for (;;) {
      ssize_t got = ::read(stream_.get(), out, count);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) unreadable(path_, errno);
    }
  }

  void keep(const char* bytes, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
      ssize_t put = ::pwrite(copy_.get(), bytes + done, count - done, static_cast<off_t>(kept_ + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0)
        throw host_error(exit_code::bad_input, "cannot keep a copy of '" + path_ + "' in $TMPDIR: " +
                                                   std::strerror(put < 0 ? errno : ENOSPC));
      done += static_cast<std::size_t>(put);
    }
    kept_ += count;
  }

  std::mutex lock_;
  owned_descriptor stream_;
  owned_descriptor copy_;
  std::string path_;
  std::uint64_t kept_ = 0;
  bool ended_ = false;
};

// Every stream opened in this process, by device and inode, so that a second
// opening reads the same bytes (a pipe cannot be opened again, a FIFO's
// writer is gone). Holding the stream open keeps its inode from being reused.
class open_streams {
 public:
  // Nullptr (errno set) when path cannot be opened.
  std::shared_ptr<input_source> stream(const std::string& path, const struct stat& status) {
    std::lock_guard<std::mutex> hold(lock_);
    std::pair<dev_t, ino_t> key{status.st_dev, status.st_ino};
    auto found = streams_.find(key);
    if (found != streams_.end()) return found->second;
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    // The copy owns the descriptor from here on, also when making its file fails.
    auto opened = std::make_shared<stream_copy>(descriptor, path);
    streams_.emplace(key, opened);
    return opened;
  }

 private:
  std::mutex lock_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<input_source>> streams_;
};

open_streams& streams() {
  static open_streams every;
  return every;
}

input_file opened(const std::string& path, const input_cap& cap, input_content content) {
  std::optional<input_file> file = input_file::open(path, cap, content);
  if (!file) throw host_error(exit_code::bad_input, "cannot open '" + path + "': " + std::strerror(errno));
  return std::move(*file);
}

}  // namespace

input_file::input_file(const std::string& path, const input_cap& cap, input_content content)
    : input_file(opened(path, cap, content)) {}

input_file::input_file(std::string_view bytes, const std::string& name, input_content content)
    : path_(name), cap_{kNoLimit, "", "", true}, content_(content), limit_(kNoLimit), window_(bytes) {
  if (content_ == input_content::text) skip_byte_order_mark();
}

input_file::input_file(std::string path, const input_cap& cap, input_content content, std::uint64_t limit,
                       std::shared_ptr<input_source> source)
    : path_(std::move(path)),
      cap_(cap),
      content_(content),
      limit_(limit),
      source_(std::move(source)),
      storage_(kBlockBytes) {
  if (content_ == input_content::text) skip_byte_order_mark();
}

input_file::~input_file() = default;
input_file::input_file(input_file&&) noexcept = default;
input_file& input_file::operator=(input_file&&) noexcept = default;

std::optional<input_file> input_file::open(const std::string& path, const input_cap& cap,
                                           input_content content) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  if (S_ISDIR(status.st_mode)) throw host_error(exit_code::bad_input, "'" + path + "' is a directory");
  if (!S_ISREG(status.st_mode)) {
    std::shared_ptr<input_source> stream = streams().stream(path, status);
    if (!stream) return std::nullopt;
    return input_file(path, cap, content, cap.bytes, std::move(stream));
  }
  if (cap.regular_files_too && static_cast<std::uint64_t>(status.st_size) > cap.bytes)
    refuse_larger(path, cap);
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  return input_file(path, cap, content, cap.regular_files_too ? cap.bytes : kNoLimit,
                    std::make_shared<regular_source>(descriptor, path));
}

// The mark may arrive a byte at a time from a pipe; a stream's first bytes
// stay in its copy, so looking at them takes nothing away.
void input_file::skip_byte_order_mark() {
  if (!source_) {
    if (window_.starts_with(kByteOrderMark)) position_ = kByteOrderMark.size();
    return;
  }
  char start[kByteOrderMark.size()];
  std::size_t got = 0;
  while (got < sizeof start) {
    std::size_t more = source_->read_at(got, start + got, sizeof start - got);
    if (more == 0) break;
    got += more;
  }
  if (std::string_view(start, got) == kByteOrderMark) offset_ = got;
}

bool input_file::refill() {
  if (!source_) return false;
  // One byte past the limit tells a longer input from one of exactly the limit.
  std::uint64_t room = limit_ - offset_;
  std::size_t wanted = room < storage_.size() ? static_cast<std::size_t>(room) + 1 : storage_.size();
  std::size_t got = source_->read_at(offset_, storage_.data(), wanted);
  if (got == 0) return false;
  offset_ += got;
  if (offset_ > limit_) refuse_larger(path_, cap_);
  window_ = std::string_view(storage_.data(), got);
  position_ = 0;
  return true;
}

std::size_t input_file::read(char* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count && (position_ < window_.size() || refill())) {
    std::size_t taken = std::min(count - done, window_.size() - position_);
    std::memcpy(out + done, window_.data() + position_, taken);
    position_ += taken;
    done += taken;
  }
  return done;
}

bool input_file::next_line(std::string_view& line) {
  bool continued = false;
  while (position_ < window_.size() || refill()) {
    std::string_view rest = window_.substr(position_);
    std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view piece = rest.substr(0, end);
    if (content_ == input_content::text && piece.find('\0') != std::string_view::npos) refuse_zero_byte();
    position_ += end + (end < rest.size() ? 1 : 0);
    if (end < rest.size() && !continued) {
      line = piece;
      ++lines_;
      return true;
    }
    if (!continued) long_line_.clear();
    long_line_.append(piece);
    continued = true;
    if (end < rest.size()) break;
  }
  if (!continued) return false;
  line = long_line_;
  ++lines_;
  return true;
}

void input_file::refuse_zero_byte() const {
  throw host_error(exit_code::bad_input,
                   path_ + ":" + std::to_string(lines_ + 1) + ": a zero byte: this is not a text file");
}

std::optional<std::string> read_input_text(const std::string& path, const input_cap& cap) {
  std::optional<input_file> file = input_file::open(path, cap, input_content::text);
  if (!file) return std::nullopt;
  std::string text;
  for (std::size_t got = kBlockBytes; got == kBlockBytes;) {
    std::size_t size = text.size();
    text.resize(size + kBlockBytes);
    got = file->read(text.data() + size, kBlockBytes);
    text.resize(size + got);
  }
  return text;
}

}  // namespace tapline::host
