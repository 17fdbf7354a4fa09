#include "tools/host/signals/touchstone_cache.h"

namespace tapline::host {

const touchstone_data& touchstone_cache::read(const std::string& path) {
  return files_.get(path, [&] { return read_touchstone(path); });
}

touchstone_reader touchstone_cache::reader() {
  return [this](const std::string& path) { return read(path); };
}

}  // namespace tapline::host
