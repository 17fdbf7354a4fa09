#include "tools/host/signals/received_signal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "tools/host/base/host_error.h"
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
double superposition_cost(std::size_t impulse_samples, int samples_per_ui, modulation symbols_as) {
  constexpr int kBits = pulse_superposition::kGroupBits;
  double reach_ui = std::ceil(static_cast<double>(impulse_samples + samples_per_ui - 1) / samples_per_ui);
  double groups = std::ceil(reach_ui / (kBits / bits_per_symbol(symbols_as)));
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
  std::size_t efficient_chunk_samples() const { return fft_ ? fft_->outputs_per_segment() : 0; }
  std::size_t scratch_bytes() const { return fft_ ? fft_->scratch_bytes() : 0; }
  void apply(const std::vector<double>& sent, std::size_t count, double* out, render_scratch& scratch) const {
    if (fft_) {
      fft_->apply(sent.data(), count, out, scratch.fft);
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

// One sender's PRBS symbols through its channel to our receiver, by pulse
// superposition or as a sampled sent waveform.
class pattern_lane {
 public:
  pattern_lane(prbs_generator generator, modulation symbols_as, const channel_setup& channel)
      : generator_(generator),
        bits_per_symbol_(bits_per_symbol(symbols_as)),
        levels_(symbol_levels(symbols_as)),
        a_(channel.samples_per_ui),
        sampled_(channel),
        samples_(sampled_.history()) {
    if (channel.method == convolution_method::superposition)
      superposition_.emplace(pulse_from_impulse(channel.impulse, channel.sample_interval, a_).samples, a_,
                             levels_);
    history_symbols_ = superposition_ ? static_cast<std::size_t>(superposition_->history_symbols()) : 0;
    symbol_history_.assign(history_symbols_, 0);
  }

  // The next uis symbols into a chunk whose first_sample and size are set.
  void prepare(signal_chunk& chunk, std::size_t uis) {
    chunk.bits.assign(symbol_history_.begin(), symbol_history_.end());
    chunk.bits.resize(history_symbols_ + uis);
    generator_.fill_symbols(chunk.bits.data() + history_symbols_, uis, bits_per_symbol_);
    std::copy(chunk.bits.end() - static_cast<std::ptrdiff_t>(history_symbols_), chunk.bits.end(),
              symbol_history_.begin());
    if (superposition_) return;
    sent_.clear();
    for (std::size_t i = 0; i < uis; ++i)
      sent_.insert(sent_.end(), static_cast<std::size_t>(a_), levels_[chunk.bits[history_symbols_ + i]]);
    samples_.prepare(chunk, sent_.data(), sent_.size());
  }

  std::size_t efficient_chunk_samples() const { return sampled_.efficient_chunk_samples(); }
  std::size_t scratch_bytes() const { return sampled_.scratch_bytes(); }

  void render(signal_chunk& chunk, render_scratch& scratch) const {
    chunk.received.resize(chunk.size);
    if (superposition_) {
      superposition_->render(chunk.bits.data(), chunk.first_sample / a_,
                             static_cast<std::int64_t>(chunk.size) / a_, chunk.received.data());
    } else {
      sampled_.apply(chunk.sent, chunk.size, chunk.received.data(), scratch);
    }
  }

 private:
  prbs_generator generator_;
  int bits_per_symbol_;
  std::vector<double> levels_;
  int a_;
  sampled_channel sampled_;
  sent_history samples_;
  std::optional<pulse_superposition> superposition_;
  std::size_t history_symbols_ = 0;
  std::vector<std::uint8_t> symbol_history_;
  std::vector<double> sent_;  // a chunk's own sent samples, kept for the next
};

// An aggressor's channel: its symbols start delay_samples after ours, which
// is its impulse starting that much later, so its symbols line up with our
// UIs.
channel_setup aggressor_channel(const aggressor_signal& aggressor, const channel_setup& victim) {
  if (aggressor.delay_samples < 0 || aggressor.delay_samples >= victim.samples_per_ui)
    throw host_error(exit_code::bad_input,
                     "an aggressor's delay of " + std::to_string(aggressor.delay_samples) +
                         " samples is outside a UI of " + std::to_string(victim.samples_per_ui) + " samples");
  channel_setup channel = victim;
  channel.impulse.assign(static_cast<std::size_t>(aggressor.delay_samples), 0.0);
  channel.impulse.insert(channel.impulse.end(), aggressor.impulse.begin(), aggressor.impulse.end());
  channel.method = aggressor.method;
  return channel;
}

class pattern_signal : public received_signal {
 public:
  pattern_signal(const pattern_setup& pattern, const channel_setup& channel)
      : victim_(prbs_generator(pattern.prbs_order), pattern.symbols_as, channel),
        symbols_left_(pattern.symbols),
        a_(channel.samples_per_ui),
        total_(pattern.symbols * channel.samples_per_ui) {
    for (std::size_t k = 0; k < pattern.aggressors.size(); ++k) {
      prbs_generator own(pattern.prbs_order,
                         aggressor_start_state(pattern.prbs_order, static_cast<int>(k + 1)));
      aggressors_.emplace_back(own, pattern.symbols_as, aggressor_channel(pattern.aggressors[k], channel));
    }
  }

  bool prepare(signal_chunk& chunk, std::size_t max_samples) override {
    auto uis = static_cast<std::size_t>(std::min<std::int64_t>(
        symbols_left_, std::max<std::int64_t>(1, static_cast<std::int64_t>(max_samples) / a_)));
    if (uis == 0) return false;
    chunk.aggressors.resize(aggressors_.size());
    // The received buffers are sized here, on the preparing thread, so
    // that the threads rendering allocate nothing.
    auto place = [&](signal_chunk& piece) {
      piece.first_sample = next_ui_ * a_;
      piece.size = uis * static_cast<std::size_t>(a_);
      piece.received.resize(piece.size);
    };
    place(chunk);
    victim_.prepare(chunk, uis);
    for (std::size_t k = 0; k < aggressors_.size(); ++k) {
      place(chunk.aggressors[k]);
      aggressors_[k].prepare(chunk.aggressors[k], uis);
    }
    next_ui_ += static_cast<std::int64_t>(uis);
    symbols_left_ -= static_cast<std::int64_t>(uis);
    return true;
  }

  void render(signal_chunk& chunk, render_scratch& scratch) const override {
    victim_.render(chunk, scratch);
    for (std::size_t k = 0; k < aggressors_.size(); ++k) {
      signal_chunk& piece = chunk.aggressors[k];
      aggressors_[k].render(piece, scratch);
      for (std::size_t i = 0; i < chunk.size; ++i) chunk.received[i] += piece.received[i];
    }
  }

  std::optional<std::int64_t> total_samples() const override { return total_; }

  // One scratch serves every lane in turn, keeping each FFT size's plans.
  std::size_t render_scratch_bytes() const override {
    std::size_t bytes = victim_.scratch_bytes();
    for (const pattern_lane& aggressor : aggressors_) bytes += aggressor.scratch_bytes();
    return bytes;
  }

  std::size_t efficient_chunk_samples() const override {
    std::size_t samples = victim_.efficient_chunk_samples();
    for (const pattern_lane& aggressor : aggressors_)
      samples = std::max(samples, aggressor.efficient_chunk_samples());
    return samples;
  }

 private:
  pattern_lane victim_;
  std::vector<pattern_lane> aggressors_;
  std::int64_t symbols_left_;
  int a_;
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
    chunk.received.resize(got);
    samples_.prepare(chunk, piece_.data(), got);
    next_sample_ += static_cast<std::int64_t>(got);
    return true;
  }

  void render(signal_chunk& chunk, render_scratch& scratch) const override {
    chunk.received.resize(chunk.size);
    sampled_.apply(chunk.sent, chunk.size, chunk.received.data(), scratch);
  }

  std::optional<std::int64_t> total_samples() const override { return std::nullopt; }

  std::size_t render_scratch_bytes() const override { return sampled_.scratch_bytes(); }

  std::size_t efficient_chunk_samples() const override { return sampled_.efficient_chunk_samples(); }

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
  return cheapest_convolution(impulse_samples, samples_per_ui, pattern, modulation::nrz);
}

convolution_method cheapest_convolution(std::size_t impulse_samples, int samples_per_ui, bool pattern,
                                        modulation symbols_as) {
  double direct = direct_cost(impulse_samples);
  double fft = fft_cost(impulse_samples);
  double superposition =
      pattern ? superposition_cost(impulse_samples, samples_per_ui, symbols_as) : direct + fft;
  if (superposition <= direct && superposition <= fft) return convolution_method::superposition;
  return direct <= fft ? convolution_method::direct : convolution_method::fft;
}

std::unique_ptr<received_signal> pattern_through_channel(const pattern_setup& pattern,
                                                         const channel_setup& channel) {
  return std::make_unique<pattern_signal>(pattern, channel);
}

std::unique_ptr<received_signal> pattern_through_channel(int prbs_order, std::int64_t bit_count,
                                                         const channel_setup& channel) {
  return pattern_through_channel(pattern_setup{prbs_order, bit_count, modulation::nrz, {}}, channel);
}

std::unique_ptr<received_signal> waveform_through_channel(const std::string& path, sample_format format,
                                                          const channel_setup& channel) {
  return std::make_unique<waveform_signal>(path, format, channel);
}

}  // namespace tapline::host
