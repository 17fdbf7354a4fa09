#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "tools/host/base/computed_once.h"
#include "tools/host/signals/touchstone.h"

namespace tapline::host {

// How a channel's Touchstone files are read: read_touchstone itself, or a
// touchstone_cache's copy of what it read.
using touchstone_reader = std::function<touchstone_data(const std::string& path)>;

// Touchstone files read once for every run that shares the cache (the cases
// of one sweep, on any of its jobs): the first run to ask for a path parses
// the file, the others get the same data, or the same error. A path is
// taken as written, the name its data and errors carry.
class touchstone_cache {
 public:
  const touchstone_data& read(const std::string& path);
  // read_touchstone through this cache; the cache must outlive it.
  touchstone_reader reader();
  // The distinct paths parsed so far.
  std::size_t files_read() const { return files_.size(); }

 private:
  computed_once<std::string, touchstone_data> files_;
};

}  // namespace tapline::host
