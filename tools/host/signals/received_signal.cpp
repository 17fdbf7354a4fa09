#include "tools/host/signals/received_signal.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/fft_filter.h"
#include "tools/host/signals/pulse_superposition.h"
#include "tools/host/signals/stimulus.h"

namespace tapline::host {

namespace {

// Per-sample costs in nanoseconds, fitted to the channel_render benchmark
// (bench/README.md): a table row per group of UIs the pulse spans, slower
// once the table leaves the cache; a dependent addition per tap; and for
// the FFT, butterflies per output sample, slower for segments past the cache.
double superposition_cost(std::size_t impulse_samples, int samples_per_ui) {
  constexpr int kBits = pulse_superposition::kGroupBits;
  double reach_ui = std::ceil(static_cast<double>(impulse_samples + samples_per_ui - 1) / samples_per_ui);
  double groups = std::ceil(reach_ui / kBits);
  double table_bytes = groups * (1 << kBits) * samples_per_ui * static_cast<double>(sizeof(double));
  return groups * (table_bytes > 4e6 ? 0.8 : 0.35) + 0.5;
}
double direct_cost(std::size_t impulse_samples) { return 1.6 * static_cast<double>(impulse_samples); }
double fft_cost(std::size_t impulse_samples) {
  double segment = static_cast<double>(std::max<std::size_t>(4096, std::bit_ceil(4 * impulse_samples)));
  double step = segment - static_cast<double>(impulse_samples) + 1.0;
  double stages = std::log2(segment);
  return stages * segment / step * (2.0 + 0.8 * std::max(0.0, stages - 14.0));
}

// The chunk's sent samples: the history the channel reaches back over, then
// the chunk's own; zero before the stream starts.
class sent_history {
 public:
  explicit sent_history(std::size_t length) : history_(length, 0.0) {}
  void prepare(signal_chunk& chunk, const double* samples, std::size_t count) {
    chunk.sent.assign(history_.begin(), history_.end());
    chunk.sent.insert(chunk.sent.end(), samples, samples + count);
    std::copy(chunk.sent.end() - static_cast<std::ptrdiff_t>(history_.size()), chunk.sent.end(),
              history_.begin());
  }

 private:
  std::vector<double> history_;
};

// The channel applied to sampled sent signals.
class sampled_channel {
 public:
  explicit sampled_channel(const channel_setup& channel) : channel_(channel) {
    if (channel.method == convolution_method::fft) fft_.emplace(channel.impulse, channel.sample_interval);
  }
  std::size_t history() const {
    if (fft_) return fft_->history();
    if (channel_.method == convolution_method::direct && !channel_.impulse.empty())
      return channel_.impulse.size() - 1;
    return 0;
  }
  void apply(const std::vector<double>& sent, std::size_t count, double* out) const {
    if (fft_) {
      fft_->apply(sent.data(), count, out);
    } else if (channel_.method == convolution_method::direct) {
      direct_filter(channel_.impulse, channel_.sample_interval, sent.data(), count, out);
    } else {
      std::copy(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(count), out);
    }
  }

 private:
  channel_setup channel_;
  std::optional<fft_filter> fft_;
};

class pattern_signal : public received_signal {
 public:
  pattern_signal(int prbs_order, std::int64_t bit_count, const channel_setup& channel)
      : generator_(prbs_order),
        bits_left_(bit_count),
        a_(channel.samples_per_ui),
        sampled_(channel),
        samples_(sampled_.history()) {
    if (channel.method == convolution_method::superposition)
      superposition_.emplace(pulse_from_impulse(channel.impulse, channel.sample_interval, a_).samples, a_,
                             kNrzLevel);
    history_bits_ = superposition_ ? static_cast<std::size_t>(superposition_->history_bits()) : 0;
    bit_history_.assign(history_bits_, 0);
    total_ = bit_count * a_;
  }

  bool prepare(signal_chunk& chunk, std::size_t max_samples) override {
    auto uis = static_cast<std::size_t>(std::min<std::int64_t>(
        bits_left_, std::max<std::int64_t>(1, static_cast<std::int64_t>(max_samples) / a_)));
    if (uis == 0) return false;
    chunk.first_sample = next_ui_ * a_;
    chunk.size = uis * static_cast<std::size_t>(a_);
    chunk.bits.assign(bit_history_.begin(), bit_history_.end());
    chunk.bits.resize(history_bits_ + uis);
    generator_.fill(chunk.bits.data() + history_bits_, uis);
    std::copy(chunk.bits.end() - static_cast<std::ptrdiff_t>(history_bits_), chunk.bits.end(),
              bit_history_.begin());
    if (!superposition_) {
      std::vector<double> sent;
      sent.reserve(chunk.size);
      for (std::size_t i = 0; i < uis; ++i)
        sent.insert(sent.end(), static_cast<std::size_t>(a_),
                    chunk.bits[history_bits_ + i] ? kNrzLevel : -kNrzLevel);
      samples_.prepare(chunk, sent.data(), sent.size());
    }
    next_ui_ += static_cast<std::int64_t>(uis);
    bits_left_ -= static_cast<std::int64_t>(uis);
    return true;
  }

  void render(signal_chunk& chunk) const override {
    chunk.received.resize(chunk.size);
    if (superposition_) {
      superposition_->render(chunk.bits.data(), chunk.first_sample / a_,
                             static_cast<std::int64_t>(chunk.size) / a_, chunk.received.data());
    } else {
      sampled_.apply(chunk.sent, chunk.size, chunk.received.data());
    }
  }

  std::optional<std::int64_t> total_samples() const override { return total_; }

 private:
  prbs_generator generator_;
  std::int64_t bits_left_;
  int a_;
  sampled_channel sampled_;
  sent_history samples_;
  std::optional<pulse_superposition> superposition_;
  std::size_t history_bits_ = 0;
  std::vector<std::uint8_t> bit_history_;
  std::int64_t next_ui_ = 0;
  std::int64_t total_ = 0;
};

class waveform_signal : public received_signal {
 public:
  waveform_signal(const std::string& path, sample_format format, const channel_setup& channel)
      : reader_(path, format), sampled_(channel), samples_(sampled_.history()) {}

  bool prepare(signal_chunk& chunk, std::size_t max_samples) override {
    piece_.resize(max_samples);
    std::size_t got = reader_.read(piece_.data(), max_samples);
    if (got == 0) return false;
    chunk.first_sample = next_sample_;
    chunk.size = got;
    samples_.prepare(chunk, piece_.data(), got);
    next_sample_ += static_cast<std::int64_t>(got);
    return true;
  }

  void render(signal_chunk& chunk) const override {
    chunk.received.resize(chunk.size);
    sampled_.apply(chunk.sent, chunk.size, chunk.received.data());
  }

  std::optional<std::int64_t> total_samples() const override { return std::nullopt; }

 private:
  sample_reader reader_;
  sampled_channel sampled_;
  sent_history samples_;
  std::vector<double> piece_;
  std::int64_t next_sample_ = 0;
};

}  // namespace

const char* convolution_name(convolution_method method) {
  switch (method) {
    case convolution_method::none:
      return "none";
    case convolution_method::direct:
      return "direct";
    case convolution_method::superposition:
      return "pulse superposition";
    case convolution_method::fft:
      return "FFT overlap-save";
  }
  return "";
}

convolution_method cheapest_convolution(std::size_t impulse_samples, int samples_per_ui, bool pattern) {
  double direct = direct_cost(impulse_samples);
  double fft = fft_cost(impulse_samples);
  double superposition = pattern ? superposition_cost(impulse_samples, samples_per_ui) : direct + fft;
  if (superposition <= direct && superposition <= fft) return convolution_method::superposition;
  return direct <= fft ? convolution_method::direct : convolution_method::fft;
}

std::unique_ptr<received_signal> pattern_through_channel(int prbs_order, std::int64_t bit_count,
                                                         const channel_setup& channel) {
  return std::make_unique<pattern_signal>(prbs_order, bit_count, channel);
}

std::unique_ptr<received_signal> waveform_through_channel(const std::string& path, sample_format format,
                                                          const channel_setup& channel) {
  return std::make_unique<waveform_signal>(path, format, channel);
}

}  // namespace tapline::host
