#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

namespace tapline::host {

// The threads to use when `requested` are asked for: 0 means every core of
// this machine (at least one).
inline int threads_to_use(int requested) {
  return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(0) .. work(count - 1) at once, work(0) on the calling thread,
// and waits for all of them. An exception in any of them (memory running
// out, a host_error) reaches the caller once every thread has ended, rather
// than ending the program.
inline void run_on_threads(int count, const std::function<void(int worker)>& work) {
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(std::max(count, 1)));
  auto guarded = [&](int worker) {
    try {
      work(worker);
    } catch (...) {
      failures[static_cast<std::size_t>(worker)] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (int worker = 1; worker < count; ++worker) helpers.emplace_back(guarded, worker);
    guarded(0);
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace tapline::host
