#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tapline::host {

// A one-line progress bar on standard error, drawn only when standard error
// is a terminal (and shown), so logs and pipes never see it. Cleared on
// destruction.
class progress_bar {
 public:
  explicit progress_bar(std::string label = "equalising", bool shown = true);
  ~progress_bar();
  progress_bar(const progress_bar&) = delete;
  progress_bar& operator=(const progress_bar&) = delete;

  void show(std::size_t done, std::size_t total);
  // The same with a few words after the percentage, redrawn with it.
  void show(std::size_t done, std::size_t total, const std::string& detail);
  // show() as a function of (done, total) for work that reports its progress.
  std::function<void(std::int64_t, std::int64_t)> callback();

 private:
  std::string label_;
  bool on_terminal_;
  int drawn_percent_ = -1;
};

}  // namespace tapline::host
