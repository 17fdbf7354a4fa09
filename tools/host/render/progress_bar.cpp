#include "tools/host/render/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace tapline::host {

namespace {
constexpr int kBarWidth = 40;
}

progress_bar::progress_bar(std::string label, bool shown)
    : label_(std::move(label)), on_terminal_(shown && isatty(STDERR_FILENO) == 1) {}

progress_bar::~progress_bar() {
  if (on_terminal_ && drawn_percent_ >= 0) std::fputs("\r\033[K", stderr);
}

void progress_bar::show(std::size_t done, std::size_t total) { show(done, total, ""); }

void progress_bar::show(std::size_t done, std::size_t total, const std::string& detail) {
  if (!on_terminal_ || total == 0) return;
  int percent = static_cast<int>(std::min(done, total) * 100 / total);
  if (percent == drawn_percent_) return;
  drawn_percent_ = percent;
  int filled = percent * kBarWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
  // Clearing to the line's end drops what a longer earlier line left.
  std::fprintf(stderr, "\r%s [%s] %3d%%%s\033[K", label_.c_str(), bar.c_str(), percent, detail.c_str());
  std::fflush(stderr);
}

std::function<void(std::int64_t, std::int64_t)> progress_bar::callback() {
  return [this](std::int64_t done, std::int64_t total) {
    show(static_cast<std::size_t>(done), static_cast<std::size_t>(total));
  };
}

}  // namespace tapline::host
