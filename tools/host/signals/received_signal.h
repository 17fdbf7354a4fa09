#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/signals/waveform_file.h"

namespace tapline::host {

// How the channel is applied to the sent signal.
enum class convolution_method {
  none,           // the waveform is taken as received
  direct,         // term by term: the reference, and best for a handful of taps
  superposition,  // the pulse response added bit by bit (a PRBS pattern only)
  fft,            // overlap-save: best for long impulses (cables, reflections)
};
const char* convolution_name(convolution_method method);

// The method with the lowest estimated cost per sample: a table row of a
// additions per eight UIs the pulse spans (superposition), one product per
// tap (direct), or a few FFT butterflies per sample (overlap-save).
convolution_method cheapest_convolution(std::size_t impulse_samples, int samples_per_ui, bool pattern);

// One piece of the received waveform: prepared in stream order (the
// pattern's bits or the file's samples, with the history the channel
// reaches back over), then rendered, many pieces at once on several threads.
struct signal_chunk {
  std::int64_t first_sample = 0;
  std::size_t size = 0;
  std::vector<std::uint8_t> bits;  // pattern: one per UI, history first
  std::vector<double> sent;        // waveform: samples, history first
  std::vector<double> received;    // size samples, after render
};

// Where the received waveform comes from: a PRBS pattern or a waveform file,
// through the channel or as it is.
class received_signal {
 public:
  virtual ~received_signal() = default;
  // The next chunk of at most about max_samples samples (whole UIs for a
  // pattern); false at the end. Called in stream order, on one thread.
  virtual bool prepare(signal_chunk& chunk, std::size_t max_samples) = 0;
  // Fills chunk.received. Safe to call on distinct chunks at once.
  virtual void render(signal_chunk& chunk) const = 0;
  // Samples in the whole stream, when known before reading it.
  virtual std::optional<std::int64_t> total_samples() const = 0;
};

struct channel_setup {
  std::vector<double> impulse;  // 1/s, one sample interval apart
  double sample_interval = 0.0;
  int samples_per_ui = 1;
  convolution_method method = convolution_method::direct;
};

// bit_count bits of the PRBS of that order, sent as NRZ at +-kNrzLevel.
std::unique_ptr<received_signal> pattern_through_channel(int prbs_order, std::int64_t bit_count,
                                                         const channel_setup& channel);

// The samples of a waveform file, through the channel unless the method is none.
std::unique_ptr<received_signal> waveform_through_channel(const std::string& path, sample_format format,
                                                          const channel_setup& channel);

}  // namespace tapline::host
