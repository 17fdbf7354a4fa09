#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tapline::host {

// The most bytes tapline reads of one kind of input: an endless stream
// (/dev/zero, a runaway pipe) is refused instead of filling memory or disk.
struct input_cap {
  std::uint64_t bytes;
  std::string_view size_text;  // "2 GB", as the refusal writes it
  std::string_view kind;       // "a Touchstone file"
  // A regular file read a block at a time may be any size: the cap then
  // holds only the copy kept of a stream.
  bool regular_files_too = true;
};

inline constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
inline constexpr input_cap kTouchstoneCap{2048 * kMegabyte, "2 GB", "a Touchstone file"};
inline constexpr input_cap kAmiCap{16 * kMegabyte, "16 MB", "a .ami file"};
inline constexpr input_cap kImpulseCap{2048 * kMegabyte, "2 GB", "an impulse file"};
inline constexpr input_cap kWaveformCap{2048 * kMegabyte, "2 GB", "a waveform that is not a regular file",
                                        false};
inline constexpr input_cap kTextCap{2048 * kMegabyte, "2 GB", "a text file"};

// Text: a UTF-8 byte-order mark at the start is skipped, and a line holding
// a zero byte is refused (no text has one; /dev/zero is nothing else).
enum class input_content { bytes, text };

class input_source;

// One input read front to back: a regular file, or anything else (a pipe,
// a FIFO, /dev/stdin, a device) as a stream. What is read of a stream is
// kept in a temporary file in $TMPDIR (unlinked at once, so nothing is
// left behind, whatever ends the program), and every later opening of the
// same stream in this process reads those bytes again and then the rest:
// a pipe given as --input serves all of a run's passes.
class input_file {
 public:
  // Throws host_error (bad input): "cannot open 'PATH': reason", "'PATH' is
  // a directory", and the cap's refusal of a longer input (for a regular
  // file at once, for a stream when its reading passes the cap).
  input_file(const std::string& path, const input_cap& cap, input_content content);
  // Bytes already in memory; name stands for the file's path in messages.
  input_file(std::string_view bytes, const std::string& name, input_content content);
  ~input_file();
  input_file(input_file&&) noexcept;
  input_file& operator=(input_file&&) noexcept;

  // As the constructor, but nullopt (errno set) when path cannot be opened.
  static std::optional<input_file> open(const std::string& path, const input_cap& cap, input_content content);

  // Up to count bytes into out; fewer only at the end.
  std::size_t read(char* out, std::size_t count);
  // The next line, without its '\n' ('\r' kept), valid until the next call;
  // false at the end. A last line without '\n' is a line.
  bool next_line(std::string_view& line);
  // Lines returned so far: the number of the last one.
  long line_number() const { return lines_; }
  const std::string& path() const { return path_; }

 private:
  input_file(std::string path, const input_cap& cap, input_content content, std::uint64_t limit,
             std::shared_ptr<input_source> source);
  bool refill();
  void skip_byte_order_mark();
  [[noreturn]] void refuse_zero_byte() const;

  std::string path_;
  input_cap cap_;
  input_content content_;
  std::uint64_t limit_;                   // the cap, or no limit for a regular file read a block at a time
  std::shared_ptr<input_source> source_;  // none for bytes in memory
  std::uint64_t offset_ = 0;              // of the source's next byte
  std::vector<char> storage_;
  std::string_view window_;  // the bytes at hand: in storage_, or all of the memory
  std::size_t position_ = 0;
  std::string long_line_;  // a line that runs over the end of the window
  long lines_ = 0;
};

// The whole content as text (a byte-order mark skipped); nullopt (errno
// set) when path cannot be opened. Throws as input_file does, and host_error
// (bad input) "cannot read 'PATH': reason".
std::optional<std::string> read_input_text(const std::string& path, const input_cap& cap);

}  // namespace tapline::host
