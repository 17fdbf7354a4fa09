#include "tools/host/driving/link_pipeline.h"

#include <algorithm>
#include <array>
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

// A stretch of the model's output.
struct link_stretch {
  std::int64_t first_sample = 0;
  std::vector<double> equalized;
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

  // The samples, once every received sink has read them: equalised in
  // place when they are whole blocks with none waiting (the usual case),
  // their buffer handed to the stretch; else gathered into blocks.
  void add(std::vector<double>& samples, stretch_list& out) {
    if (pending_.empty() && samples.size() % block_ == 0) {
      link_stretch& stretch = out.next();
      stretch.equalized.swap(samples);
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
    stretch.equalized.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    equalize(stretch);
  }
  void equalize(link_stretch& stretch) {
    stretch.first_sample = first_sample_;
    model_.equalize(stretch.equalized.data(), stretch.equalized.size());
    first_sample_ += static_cast<std::int64_t>(stretch.equalized.size());
  }

  ami_session& model_;
  std::size_t block_;
  std::vector<double> pending_;
  std::int64_t first_sample_ = 0;
};

// One round: the chunks prepared in stream order, then rendered.
struct round {
  std::vector<signal_chunk> chunks;
  std::size_t count = 0;
};

// The next round's chunks; none at the end of the stream.
void prepare_round(received_signal& signal, round& next, std::size_t chunk_samples) {
  next.count = 0;
  while (next.count < next.chunks.size() && signal.prepare(next.chunks[next.count], chunk_samples))
    ++next.count;
}

// The round's chunks shared among the scratch slots as tasks, one a slot,
// chunk i in task i mod tasks; which slot renders a chunk changes no sample.
void render_round(const received_signal& signal, round& chunks, std::vector<render_scratch>& slots,
                  task_batch& rendering) {
  std::size_t tasks = std::min(slots.size(), chunks.count);
  for (std::size_t slot = 0; slot < tasks; ++slot)
    rendering.run([&signal, &chunks, &slots, slot, tasks] {
      for (std::size_t i = slot; i < chunks.count; i += tasks) signal.render(chunks.chunks[i], slots[slot]);
    });
}

// One task a sink, each taking the round's received samples in stream order.
void feed_received(const std::vector<stream_sink>& sinks, const round& read, task_batch& reading) {
  if (read.count == 0) return;
  for (const stream_sink& sink : sinks)
    reading.run([&sink, &read] {
      for (std::size_t i = 0; i < read.count; ++i) {
        const signal_chunk& chunk = read.chunks[i];
        sink(chunk.first_sample, chunk.received.data(), chunk.size);
      }
    });
}

// One task a sink, each taking the stretches' equalised samples in stream order.
void feed_equalized(const std::vector<stream_sink>& sinks, const stretch_list& list, task_batch& feeding) {
  if (list.used == 0) return;
  for (const stream_sink& sink : sinks)
    feeding.run([&sink, &list] {
      for (std::size_t i = 0; i < list.used; ++i) {
        const link_stretch& stretch = list.stretches[i];
        sink(stretch.first_sample, stretch.equalized.data(), stretch.equalized.size());
      }
    });
}

}  // namespace

struct link_pipeline::buffers {
  std::vector<render_scratch> slots;
  std::array<round, 3> rounds;
  stretch_list equalized, being_fed;
};

link_pipeline::link_pipeline(int threads) : pool_(threads), buffers_(std::make_unique<buffers>()) {}
link_pipeline::~link_pipeline() = default;

// Four stages, each round going through them in turn: while one round is
// rendered, the received sinks read the one before it, the model equalises
// the one before that in place, and the equalised sinks take the model's
// output of the one before that.
void link_pipeline::run_pass(received_signal& signal, ami_session& model, long block_size,
                             const link_sinks& sinks, const progress_callback& progress) {
  std::int64_t total = signal.total_samples().value_or(0);
  std::size_t chunk_samples =
      std::max({kChunkSamples, static_cast<std::size_t>(block_size), signal.efficient_chunk_samples()});
  buffers& kept = *buffers_;
  std::vector<render_scratch>& slots = kept.slots;
  stretch_list &equalized = kept.equalized, &being_fed = kept.being_fed;
  slots.resize(render_slots(signal, pool_.threads()));
  std::size_t chunks_per_round = std::max(slots.size(), kLeastRoundSamples / chunk_samples);
  for (round& each : kept.rounds) {
    each.chunks.resize(chunks_per_round);
    each.count = 0;
  }
  round *rendered = &kept.rounds[0], *read = &kept.rounds[1], *modelled = &kept.rounds[2];
  block_stage blocks(model, block_size);
  std::int64_t done = 0;
  bool more = true;
  // Declared last: a batch left by an exception waits for its tasks first.
  task_batch rendering(pool_), reading(pool_), feeding(pool_);
  do {
    if (more)
      prepare_round(signal, *rendered, chunk_samples);
    else
      rendered->count = 0;
    more = rendered->count > 0;
    feed_received(sinks.received, *read, reading);  // first: the next model waits for it
    render_round(signal, *rendered, slots, rendering);
    equalized.used = 0;
    for (std::size_t i = 0; i < modelled->count; ++i) {
      blocks.add(modelled->chunks[i].received, equalized);
      done += static_cast<std::int64_t>(modelled->chunks[i].size);
    }
    if (read->count == 0) blocks.finish(equalized);  // the last round with samples
    feeding.wait();
    std::swap(being_fed, equalized);
    feed_equalized(sinks.equalized, being_fed, feeding);
    reading.wait();
    rendering.wait();
    if (progress && modelled->count > 0) progress(done, total);
    std::swap(modelled, read);  // modelled <- read <- rendered <- modelled
    std::swap(read, rendered);
  } while (modelled->count > 0 || read->count > 0);
  feeding.wait();
}

void run_link_pass(received_signal& signal, ami_session& model, long block_size, int threads,
                   const link_sinks& sinks, const progress_callback& progress) {
  link_pipeline(threads).run_pass(signal, model, block_size, sinks, progress);
}

}  // namespace tapline::host
