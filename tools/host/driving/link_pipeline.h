#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tools/host/base/worker_threads.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/signals/received_signal.h"

namespace tapline::host {

// Where the stream goes: the received samples to each of the received
// sinks, the model's output for them to each of the equalised ones. Each
// sink sees its samples in stream order, one call at a time; different
// sinks may run at the same time on different threads, so no two may
// share what they change.
using stream_sink = std::function<void(std::int64_t first_sample, const double* samples, std::size_t count)>;
struct link_sinks {
  std::vector<stream_sink> received;
  std::vector<stream_sink> equalized;
};

// Called with the samples done so far and the total (0 when not known).
using progress_callback = std::function<void(std::int64_t done, std::int64_t total)>;

// Passes over the link, each in constant memory: the received signal is
// rendered a round of chunks at a time, the chunks of a round side by side
// on the pool's threads; the received sinks read it; then, in stream
// order, the model equalises it in place in whole blocks of block_size
// samples (the last may be shorter), and the equalised sinks take that.
// The stages overlap, a round in each, every sink a task of its own. More
// threads never make a round smaller. The threads, the render scratch and
// the rounds' buffers last for every pass, so that past the first rounds
// nothing is allocated. Every sample is the same for every thread count.
class link_pipeline {
 public:
  explicit link_pipeline(int threads);
  ~link_pipeline();
  link_pipeline(const link_pipeline&) = delete;
  link_pipeline& operator=(const link_pipeline&) = delete;

  void run_pass(received_signal& signal, ami_session& model, long block_size, const link_sinks& sinks,
                const progress_callback& progress);

 private:
  struct buffers;
  worker_pool pool_;
  std::unique_ptr<buffers> buffers_;
};

// One pass on a pipeline of its own.
void run_link_pass(received_signal& signal, ami_session& model, long block_size, int threads,
                   const link_sinks& sinks, const progress_callback& progress);

}  // namespace tapline::host
