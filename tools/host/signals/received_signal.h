#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/base/modulation.h"
#include "tools/host/signals/fft_filter.h"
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
// The same for a pattern sent as the given modulation: a PAM4 symbol takes
// two of a table group's bits, so its groups span half as many UIs.
convolution_method cheapest_convolution(std::size_t impulse_samples, int samples_per_ui, bool pattern,
                                        modulation symbols_as);

// One piece of the received waveform: prepared in stream order (the
// pattern's bits or the file's samples, with the history the channel
// reaches back over), then rendered, many pieces at once on several threads.
struct signal_chunk {
  std::int64_t first_sample = 0;
  std::size_t size = 0;
  std::vector<std::uint8_t> bits;  // pattern: one symbol value per UI, history first
  std::vector<double> sent;        // waveform: samples, history first
  std::vector<double> received;    // size samples, after render
  // A pattern with crosstalk: each aggressor's own piece over the same
  // samples, its received part before it is added to ours.
  std::vector<signal_chunk> aggressors;
};

// What a render works in, kept by the thread rendering and reused across
// chunks, so that a long run allocates nothing per chunk.
struct render_scratch {
  fft_scratch fft;
};

// Where the received waveform comes from: a PRBS pattern or a waveform file,
// through the channel or as it is.
class received_signal {
 public:
  virtual ~received_signal() = default;
  // The next chunk of at most about max_samples samples (whole UIs for a
  // pattern); false at the end. Called in stream order, on one thread.
  virtual bool prepare(signal_chunk& chunk, std::size_t max_samples) = 0;
  // Fills chunk.received. Safe to call on distinct chunks at once, each
  // with its own scratch.
  virtual void render(signal_chunk& chunk, render_scratch& scratch) const = 0;
  void render(signal_chunk& chunk) const {
    render_scratch scratch;
    render(chunk, scratch);
  }
  // About the bytes a scratch grows to in rendering this signal.
  virtual std::size_t render_scratch_bytes() const = 0;
  // Samples in the whole stream, when known before reading it.
  virtual std::optional<std::int64_t> total_samples() const = 0;
  // The fewest samples a chunk should hold so that the channel's
  // convolution does no work twice (one FFT segment's outputs); 0 when any
  // size does as well.
  virtual std::size_t efficient_chunk_samples() const = 0;
};

struct channel_setup {
  std::vector<double> impulse;  // 1/s, one sample interval apart
  double sample_interval = 0.0;
  int samples_per_ui = 1;
  convolution_method method = convolution_method::direct;
};

// A neighbouring lane coupling into ours. Its impulse response to our
// receiver is in 1/s at the victim channel's sample interval and time
// origin (sample i of both is the same instant); its symbols start
// delay_samples (0 .. samples_per_ui - 1) after ours, as if its impulse
// started that much later. It sends the victim's PRBS order and modulation
// from its own register (aggressor_start_state), convolved by its own
// method, usually cheapest_convolution of its impulse.
struct aggressor_signal {
  std::vector<double> impulse;
  int delay_samples = 0;
  convolution_method method = convolution_method::direct;
};

// The PRBS pattern sent: its order, the symbols (UIs) sent, how symbols
// carry its bits, and the aggressors whose received signals add to ours
// sample by sample.
struct pattern_setup {
  int prbs_order = 7;
  std::int64_t symbols = 0;
  modulation symbols_as = modulation::nrz;
  std::vector<aggressor_signal> aggressors;
};

// The pattern's symbols through the channel (the victim's), plus each
// aggressor's through its own. Throws host_error (bad input) for a delay
// outside one UI.
std::unique_ptr<received_signal> pattern_through_channel(const pattern_setup& pattern,
                                                         const channel_setup& channel);

// bit_count bits of the PRBS of that order, sent as NRZ at +-kNrzLevel.
std::unique_ptr<received_signal> pattern_through_channel(int prbs_order, std::int64_t bit_count,
                                                         const channel_setup& channel);

// The samples of a waveform file, through the channel unless the method is none.
std::unique_ptr<received_signal> waveform_through_channel(const std::string& path, sample_format format,
                                                          const channel_setup& channel);

}  // namespace tapline::host
