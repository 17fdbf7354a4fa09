#include "tools/host/driving/link_pipeline.h"

#include <algorithm>
#include <future>
#include <vector>

#include "tools/host/base/worker_threads.h"

namespace tapline::host {

namespace {

constexpr std::size_t kChunkSamples = 1 << 16;
// A round holds at most this many samples, whatever the threads: more
// chunks in flight would cost memory and gain nothing.
constexpr std::size_t kMostRoundSamples = 1 << 21;

// Renders the prepared chunks on up to `threads` threads; chunk i always
// goes to the same arithmetic whoever renders it.
void render_chunks(const received_signal& signal, std::vector<signal_chunk>& chunks, std::size_t count,
                   int threads) {
  if (count == 0) return;
  auto workers = std::min(static_cast<std::size_t>(std::max(threads, 1)), count);
  run_on_threads(static_cast<int>(workers), [&](int worker) {
    for (auto i = static_cast<std::size_t>(worker); i < count; i += workers) signal.render(chunks[i]);
  });
}

// A stretch of the stream after the model, owning both copies.
struct link_stretch {
  std::int64_t first_sample = 0;
  std::vector<double> received, equalized;
};

// The stretches of one round. Their buffers are handed back and forth
// with the chunks' rather than freed, so that a long run allocates nothing
// after its first rounds.
struct stretch_list {
  std::vector<link_stretch> stretches;
  std::size_t used = 0;
  link_stretch& next() {
    if (used == stretches.size()) stretches.emplace_back();
    return stretches[used++];
  }
};

// Gathers received samples into whole model blocks and equalises them.
class block_stage {
 public:
  block_stage(ami_session& model, long block_size)
      : model_(model), block_(static_cast<std::size_t>(block_size)) {}

  void add(std::vector<double>& samples, stretch_list& out) {
    if (pending_.empty() && samples.size() % block_ == 0) {
      link_stretch& stretch = out.next();
      stretch.received.swap(samples);  // the usual case: whole blocks, nothing waiting
      equalize(stretch);
      return;
    }
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t whole = pending_.size() / block_ * block_;
    if (whole > 0) emit(whole, out);
  }
  void finish(stretch_list& out) {
    if (!pending_.empty()) emit(pending_.size(), out);
  }

 private:
  void emit(std::size_t count, stretch_list& out) {
    link_stretch& stretch = out.next();
    stretch.received.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    equalize(stretch);
  }
  void equalize(link_stretch& stretch) {
    stretch.first_sample = first_sample_;
    stretch.equalized.assign(stretch.received.begin(), stretch.received.end());
    model_.equalize(stretch.equalized.data(), stretch.equalized.size());
    first_sample_ += static_cast<std::int64_t>(stretch.received.size());
  }

  ami_session& model_;
  std::size_t block_;
  std::vector<double> pending_;
  std::int64_t first_sample_ = 0;
};

void feed(const stream_sink& sink, const stretch_list& list, bool equalized) {
  for (std::size_t i = 0; i < list.used; ++i) {
    const link_stretch& stretch = list.stretches[i];
    const std::vector<double>& samples = equalized ? stretch.equalized : stretch.received;
    sink(stretch.first_sample, samples.data(), samples.size());
  }
}

// Both sinks over a round's stretches, side by side when threads allow.
void feed_sinks(const link_sinks& sinks, const stretch_list& stretches, bool in_parallel) {
  if (!in_parallel) {
    feed(sinks.received, stretches, false);
    feed(sinks.equalized, stretches, true);
    return;
  }
  run_on_threads(
      2, [&](int worker) { feed(worker == 0 ? sinks.equalized : sinks.received, stretches, worker == 0); });
}

// One round: the chunks prepared in stream order, then rendered.
struct round {
  std::vector<signal_chunk> chunks;
  std::size_t count = 0;
};

bool prepare_round(received_signal& signal, round& next, std::size_t chunk_samples) {
  next.count = 0;
  while (next.count < next.chunks.size() && signal.prepare(next.chunks[next.count], chunk_samples))
    ++next.count;
  return next.count > 0;
}

}  // namespace

void run_link_pass(received_signal& signal, ami_session& model, long block_size, int threads,
                   const link_sinks& sinks, const progress_callback& progress) {
  std::int64_t total = signal.total_samples().value_or(0);
  std::size_t chunk_samples =
      std::max({kChunkSamples, static_cast<std::size_t>(block_size), signal.efficient_chunk_samples()});
  bool overlapped = threads > 1;
  auto chunks_per_round = std::clamp<std::size_t>(
      static_cast<std::size_t>(threads), 1, std::max<std::size_t>(1, kMostRoundSamples / chunk_samples));
  round current, next;
  current.chunks.resize(chunks_per_round);
  next.chunks.resize(chunks_per_round);
  block_stage blocks(model, block_size);
  stretch_list equalized, being_fed;
  std::future<void> sinks_done;
  std::int64_t done = 0;
  bool more = prepare_round(signal, current, chunk_samples);
  render_chunks(signal, current.chunks, current.count, threads);
  while (more) {
    more = prepare_round(signal, next, chunk_samples);
    std::future<void> rendered = std::async(overlapped ? std::launch::async : std::launch::deferred,
                                            [&] { render_chunks(signal, next.chunks, next.count, threads); });
    equalized.used = 0;
    for (std::size_t i = 0; i < current.count; ++i) {
      blocks.add(current.chunks[i].received, equalized);
      done += static_cast<std::int64_t>(current.chunks[i].size);
    }
    if (!more) blocks.finish(equalized);
    if (sinks_done.valid()) sinks_done.get();
    std::swap(being_fed, equalized);
    sinks_done = std::async(overlapped ? std::launch::async : std::launch::deferred,
                            [&sinks, &being_fed, overlapped] { feed_sinks(sinks, being_fed, overlapped); });
    if (!overlapped) sinks_done.get();
    rendered.get();
    std::swap(current, next);
    if (progress) progress(done, total);
  }
  if (sinks_done.valid()) sinks_done.get();
}

}  // namespace tapline::host
