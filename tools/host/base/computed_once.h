#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <map>
#include <mutex>

namespace tapline::host {

// Values computed at most once per key, shared by every thread that asks:
// the first to ask for a key computes its value (outside the lock, so other
// keys go on meanwhile), later askers wait for it and get the same value or
// the same exception. The values live as long as the map.
template <class Key, class Value>
class computed_once {
 public:
  template <class Compute>
  const Value& get(const Key& key, Compute&& compute) {
    std::promise<Value> promise;
    std::shared_future<Value> value;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto [at, inserted] = values_.try_emplace(key);
      if (inserted) at->second = promise.get_future().share();
      value = at->second;
      first = inserted;
    }
    if (first) {
      try {
        promise.set_value(compute());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    }
    return value.get();
  }

  // The keys asked for so far, each computed (or being computed) once.
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<Key, std::shared_future<Value>> values_;
};

}  // namespace tapline::host
