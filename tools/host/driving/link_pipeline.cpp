#include "tools/host/driving/link_pipeline.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace tapline::host {

namespace {

constexpr std::size_t kChunkSamples = 1 << 16;

// Renders the prepared chunks on up to `threads` threads; chunk i always
// goes to the same arithmetic whoever renders it.
void render_round(const received_signal& signal, std::vector<signal_chunk>& chunks, std::size_t count,
                  int threads) {
  if (count == 0) return;
  auto workers = std::min(static_cast<std::size_t>(std::max(threads, 1)), count);
  auto render_share = [&](std::size_t worker) {
    for (std::size_t i = worker; i < count; i += workers) signal.render(chunks[i]);
  };
  std::vector<std::thread> helpers;
  for (std::size_t worker = 1; worker < workers; ++worker) helpers.emplace_back(render_share, worker);
  render_share(0);
  for (std::thread& helper : helpers) helper.join();
}

// Gathers received samples into whole model blocks.
class block_stage {
 public:
  block_stage(ami_session& model, long block_size, const link_sink& sink)
      : model_(model), block_(static_cast<std::size_t>(block_size)), sink_(sink) {}

  void add(const std::vector<double>& samples) {
    received_.insert(received_.end(), samples.begin(), samples.end());
    std::size_t whole = received_.size() / block_ * block_;
    if (whole > 0) emit(whole);
  }
  // Moves a chunk in whole, when nothing is waiting before it.
  bool take(std::vector<double>& samples) {
    if (!received_.empty() || samples.size() % block_ != 0) return false;
    received_.swap(samples);
    emit(received_.size());
    return true;
  }
  void finish() {
    if (!received_.empty()) emit(received_.size());
  }

 private:
  void emit(std::size_t count) {
    equalized_.assign(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
    model_.equalize(equalized_.data(), count);
    sink_({first_sample_, received_.data(), equalized_.data(), count});
    if (count == received_.size()) {
      received_.clear();
    } else {
      received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(count));
    }
    first_sample_ += static_cast<std::int64_t>(count);
  }

  ami_session& model_;
  std::size_t block_;
  const link_sink& sink_;
  std::vector<double> received_, equalized_;
  std::int64_t first_sample_ = 0;
};

}  // namespace

int available_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void run_link_pass(received_signal& signal, ami_session& model, long block_size, int threads,
                   const link_sink& sink, const progress_callback& progress) {
  std::int64_t total = signal.total_samples().value_or(0);
  std::size_t chunk_samples = std::max(kChunkSamples, static_cast<std::size_t>(block_size));
  std::vector<signal_chunk> chunks(static_cast<std::size_t>(std::max(threads, 1)));
  block_stage blocks(model, block_size, sink);
  std::int64_t done = 0;
  for (bool more = true; more;) {
    std::size_t prepared = 0;
    while (prepared < chunks.size() && (more = signal.prepare(chunks[prepared], chunk_samples))) ++prepared;
    render_round(signal, chunks, prepared, threads);
    for (std::size_t i = 0; i < prepared; ++i) {
      if (!blocks.take(chunks[i].received)) blocks.add(chunks[i].received);
      done += static_cast<std::int64_t>(chunks[i].size);
      if (progress) progress(done, total);
    }
  }
  blocks.finish();
}

}  // namespace tapline::host
