#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tapline::host {

// The cores this process may run on (at least one): those of its CPU
// affinity where the system has one, so that a batch job given a few cores
// of a large node (a cluster's cpus-per-task, taskset) starts as many
// threads as it has cores rather than as the node has.
int cores_available();

// The threads to use when `requested` are asked for: 0 means every core
// this process may run on.
inline int threads_to_use(int requested) { return requested > 0 ? requested : cores_available(); }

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

// A fixed set of threads kept for a whole run, so that no round of work
// starts one: the helpers take queued tasks in the order they came, and a
// thread waiting for a batch runs that batch's queued tasks too (with one
// thread there are no helpers, and every task runs in the wait for it).
// A waiting thread takes no other batch's task, so that the thread running
// a sequential stage is not held up by a long task of a later one.
class worker_pool {
 public:
  explicit worker_pool(int threads) : threads_(std::max(threads, 1)) {
    for (int helper = 1; helper < threads_; ++helper) helpers_.emplace_back([this] { serve(); });
  }
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    wake_.notify_all();
  }
  int threads() const { return threads_; }

 private:
  friend class task_batch;
  struct queued_task {
    std::function<void()> work;
    class task_batch* batch;
    std::size_t index;  // in its batch, in the order given
  };
  void push(queued_task task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  // Runs the oldest queued task (of that batch, unless null) with the lock
  // released; false when none is queued.
  inline bool run_one(std::unique_lock<std::mutex>& lock, const class task_batch* of_batch);
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      if (run_one(lock, nullptr)) continue;
      if (closing_) return;
      wake_.wait(lock);
    }
  }

  int threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<queued_task> queue_;
  bool closing_ = false;
  std::vector<std::jthread> helpers_;  // last: they end before the queue goes
};

// Tasks on a pool waited for together. An exception in a task (memory
// running out, a host_error) reaches the thread waiting, the one of the
// earliest task given when several fail, so that the failure reported does
// not depend on the threads; a batch left by an exception waits for its
// tasks before it goes.
class task_batch {
 public:
  explicit task_batch(worker_pool& pool) : pool_(pool) {}
  task_batch(const task_batch&) = delete;
  task_batch& operator=(const task_batch&) = delete;
  ~task_batch() { wait_for_tasks(); }

  void run(std::function<void()> work) {
    std::size_t index;
    {
      std::lock_guard lock(pool_.mutex_);
      index = failures_.size();
      failures_.emplace_back();
      ++pending_;
    }
    pool_.push({std::move(work), this, index});
  }
  void wait() {
    wait_for_tasks();
    std::vector<std::exception_ptr> failures;
    failures.swap(failures_);
    for (const std::exception_ptr& failure : failures)
      if (failure) std::rethrow_exception(failure);
  }

 private:
  friend class worker_pool;
  void wait_for_tasks() {
    std::unique_lock lock(pool_.mutex_);
    while (pending_ > 0)
      if (!pool_.run_one(lock, this)) done_.wait(lock);
  }

  worker_pool& pool_;
  std::size_t pending_ = 0;
  std::vector<std::exception_ptr> failures_;
  std::condition_variable done_;
};

inline bool worker_pool::run_one(std::unique_lock<std::mutex>& lock, const task_batch* of_batch) {
  auto next = std::find_if(queue_.begin(), queue_.end(), [of_batch](const queued_task& queued) {
    return of_batch == nullptr || queued.batch == of_batch;
  });
  if (next == queue_.end()) return false;
  queued_task task = std::move(*next);
  queue_.erase(next);
  lock.unlock();
  std::exception_ptr failure;
  try {
    task.work();
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  task_batch& batch = *task.batch;
  if (failure) batch.failures_[task.index] = failure;
  if (--batch.pending_ == 0) batch.done_.notify_all();
  return true;
}

}  // namespace tapline::host
