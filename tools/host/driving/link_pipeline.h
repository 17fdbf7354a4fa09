#pragma once

#include <cstdint>
#include <functional>

#include "tools/host/driving/ami_model.h"
#include "tools/host/signals/received_signal.h"

namespace tapline::host {

// A stretch of the stream after the model: the received samples and the
// model's output for them.
struct link_block {
  std::int64_t first_sample = 0;
  const double* received = nullptr;
  const double* equalized = nullptr;
  std::size_t size = 0;
};
using link_sink = std::function<void(const link_block&)>;

// Called with the samples done so far and the total (0 when not known).
using progress_callback = std::function<void(std::int64_t done, std::int64_t total)>;

// One pass over the link, in constant memory: the received signal is
// rendered a round of chunks at a time, the chunks of a round side by side
// on up to `threads` threads; then, in stream order, the model equalises
// whole blocks of block_size samples (the last may be shorter) and the sink
// sees each stretch with its received copy. Every sample is the same for
// every thread count.
void run_link_pass(received_signal& signal, ami_session& model, long block_size, int threads,
                   const link_sink& sink, const progress_callback& progress);

// All cores of this machine.
int available_threads();

}  // namespace tapline::host
