#pragma once

#include <cstdint>
#include <functional>

#include "tools/host/driving/ami_model.h"
#include "tools/host/signals/received_signal.h"

namespace tapline::host {

// Where the stream goes after the model: the received samples to one sink,
// the model's output for them to the other. Each sink sees its samples in
// stream order; the two may run at the same time on different threads.
using stream_sink = std::function<void(std::int64_t first_sample, const double* samples, std::size_t count)>;
struct link_sinks {
  stream_sink received;
  stream_sink equalized;
};

// Called with the samples done so far and the total (0 when not known).
using progress_callback = std::function<void(std::int64_t done, std::int64_t total)>;

// One pass over the link, in constant memory: the received signal is
// rendered a round of chunks at a time, the chunks of a round side by side
// on up to `threads` threads; then, in stream order, the model equalises
// whole blocks of block_size samples (the last may be shorter) and the sinks
// take them. With more than one thread the stages overlap: while the model
// works on one round, the next is rendered and the sinks take the last.
// Every sample is the same for every thread count.
void run_link_pass(received_signal& signal, ami_session& model, long block_size, int threads,
                   const link_sinks& sinks, const progress_callback& progress);

}  // namespace tapline::host
