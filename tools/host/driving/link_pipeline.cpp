#include "tools/host/driving/link_pipeline.h"

#include <algorithm>
#include <vector>

#include "tools/host/base/worker_threads.h"

namespace tapline::host {

namespace {

constexpr std::size_t kChunkSamples = 1 << 16;
// A round holds at least this many samples whatever the threads, so that
// the pool's hand-overs cost little against the work of a round.
constexpr std::size_t kLeastRoundSamples = 1 << 18;
// The scratch of the chunks rendered at once stays within this: a long
// cable's FFT segments (half a million samples, about 23 MB of scratch)
// are rendered one at a time however many threads there are, so that the
// run stays well within 128 MB.
constexpr std::size_t kMostScratchBytes = 32 << 20;

// One scratch per chunk rendered at once: as many as threads, within kMostScratchBytes.
std::size_t render_slots(const received_signal& signal, int threads) {
  std::size_t bytes = std::max<std::size_t>(signal.render_scratch_bytes(), 1);
  return std::clamp<std::size_t>(kMostScratchBytes / bytes, 1,
                                 static_cast<std::size_t>(std::max(threads, 1)));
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

// Whether a chunk goes to the model as it is: whole blocks, with none of
// an earlier chunk waiting (what waits is the stream so far modulo a block).
bool in_whole_blocks(const signal_chunk& chunk, std::size_t block_size) {
  return static_cast<std::size_t>(chunk.first_sample) % block_size == 0 && chunk.size % block_size == 0;
}

// Gathers received samples into whole model blocks and equalises them.
class block_stage {
 public:
  block_stage(ami_session& model, long block_size)
      : model_(model), block_(static_cast<std::size_t>(block_size)) {}

  // samples and, when they are whole blocks (in_whole_blocks), a copy of
  // them made beside the render for the model to equalise in place.
  void add(std::vector<double>& samples, std::vector<double>& copy, stretch_list& out) {
    if (pending_.empty() && samples.size() % block_ == 0 && copy.size() == samples.size()) {
      link_stretch& stretch = out.next();
      stretch.received.swap(samples);  // the usual case: whole blocks, nothing waiting
      stretch.equalized.swap(copy);
      equalize_in_place(stretch);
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
    stretch.equalized.assign(stretch.received.begin(), stretch.received.end());
    equalize_in_place(stretch);
  }
  void equalize_in_place(link_stretch& stretch) {
    stretch.first_sample = first_sample_;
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

// One round: the chunks prepared in stream order, then rendered, each
// received part of whole blocks copied beside it for the model (off the
// model's thread); the others are gathered into blocks, and copied, there.
struct round {
  std::vector<signal_chunk> chunks;
  std::vector<std::vector<double>> copies;
  std::size_t count = 0;
  void resize(std::size_t size) {
    chunks.resize(size);
    copies.resize(size);
  }
};

// The copies are sized here, on the preparing thread, as the chunks are.
bool prepare_round(received_signal& signal, round& next, std::size_t chunk_samples, std::size_t block_size) {
  next.count = 0;
  while (next.count < next.chunks.size() && signal.prepare(next.chunks[next.count], chunk_samples)) {
    const signal_chunk& chunk = next.chunks[next.count];
    next.copies[next.count].resize(in_whole_blocks(chunk, block_size) ? chunk.size : 0);
    ++next.count;
  }
  return next.count > 0;
}

// The round's chunks shared among the scratch slots as tasks, one a slot,
// chunk i in task i mod tasks; which slot renders a chunk changes no sample.
void render_round(const received_signal& signal, round& chunks, std::vector<render_scratch>& slots,
                  task_batch& rendering) {
  std::size_t tasks = std::min(slots.size(), chunks.count);
  for (std::size_t slot = 0; slot < tasks; ++slot)
    rendering.run([&signal, &chunks, &slots, slot, tasks] {
      for (std::size_t i = slot; i < chunks.count; i += tasks) {
        signal.render(chunks.chunks[i], slots[slot]);
        std::copy_n(chunks.chunks[i].received.begin(), chunks.copies[i].size(), chunks.copies[i].begin());
      }
    });
}

}  // namespace

struct link_pipeline::buffers {
  std::vector<render_scratch> slots;
  round current, next;
  stretch_list equalized, being_fed;
};

link_pipeline::link_pipeline(int threads) : pool_(threads), buffers_(std::make_unique<buffers>()) {}
link_pipeline::~link_pipeline() = default;

void link_pipeline::run_pass(received_signal& signal, ami_session& model, long block_size,
                             const link_sinks& sinks, const progress_callback& progress) {
  std::int64_t total = signal.total_samples().value_or(0);
  std::size_t chunk_samples =
      std::max({kChunkSamples, static_cast<std::size_t>(block_size), signal.efficient_chunk_samples()});
  buffers& kept = *buffers_;
  std::vector<render_scratch>& slots = kept.slots;
  round &current = kept.current, &next = kept.next;
  stretch_list &equalized = kept.equalized, &being_fed = kept.being_fed;
  slots.resize(render_slots(signal, pool_.threads()));
  std::size_t chunks_per_round = std::max(slots.size(), kLeastRoundSamples / chunk_samples);
  current.resize(chunks_per_round);
  next.resize(chunks_per_round);
  block_stage blocks(model, block_size);
  std::int64_t done = 0;
  // Declared last: a batch left by an exception waits for its tasks first.
  task_batch rendering(pool_), feeding(pool_);
  auto block = static_cast<std::size_t>(block_size);
  bool more = prepare_round(signal, current, chunk_samples, block);
  render_round(signal, current, slots, rendering);
  rendering.wait();
  while (more) {
    more = prepare_round(signal, next, chunk_samples, block);
    render_round(signal, next, slots, rendering);
    equalized.used = 0;
    for (std::size_t i = 0; i < current.count; ++i) {
      blocks.add(current.chunks[i].received, current.copies[i], equalized);
      done += static_cast<std::int64_t>(current.chunks[i].size);
    }
    if (!more) blocks.finish(equalized);
    feeding.wait();
    std::swap(being_fed, equalized);
    for (const stream_sink& sink : sinks.equalized)
      feeding.run([&sink, &being_fed] { feed(sink, being_fed, true); });
    for (const stream_sink& sink : sinks.received)
      feeding.run([&sink, &being_fed] { feed(sink, being_fed, false); });
    rendering.wait();
    std::swap(current, next);
    if (progress) progress(done, total);
  }
  feeding.wait();
}

void run_link_pass(received_signal& signal, ami_session& model, long block_size, int threads,
                   const link_sinks& sinks, const progress_callback& progress) {
  link_pipeline(threads).run_pass(signal, model, block_size, sinks, progress);
}

}  // namespace tapline::host
