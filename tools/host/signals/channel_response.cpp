#include "tools/host/signals/channel_response.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include <unsupported/Eigen/FFT>

#include "tools/host/base/host_error.h"

namespace tapline::host {

namespace {

constexpr std::size_t kMaxFftSize = std::size_t{1} << 24;
constexpr double kKeptLevel = 1e-4;   // of the peak magnitude
constexpr double kTaperStart = 0.75;  // of f_top
// A ratio that is a power of two up to rounding gets that power, not the next.
constexpr double kRatioRounding = 1e-9;

// One point of H that the grid interpolates between.
struct anchor {
  double hz;
  double magnitude;
  double phase;  // unwrapped, radians
};

double smallest_step(const std::vector<double>& hz) {
  double step = hz[1] - hz[0];
  for (std::size_t i = 2; i < hz.size(); ++i) step = std::min(step, hz[i] - hz[i - 1]);
  return step;
}

// The file's points with unwrapped phases, starting at DC: a real channel's
// DC phase is 0 or pi, and below a first frequency above 0 Hz the phase
// goes linearly to 0 at DC.
std::vector<anchor> anchors(const channel_transfer& channel) {
  std::vector<anchor> points;
  points.reserve(channel.hz.size() + 1);
  double phase = std::arg(channel.h.front());
  if (channel.hz.front() > 0.0)
    points.push_back({0.0, std::abs(channel.h.front()), 0.0});
  else
    phase = channel.h.front().real() < 0.0 ? std::numbers::pi : 0.0;
  for (std::size_t i = 0; i < channel.hz.size(); ++i) {
    if (i > 0) phase += std::remainder(std::arg(channel.h[i]) - phase, 2.0 * std::numbers::pi);
    points.push_back({channel.hz[i], std::abs(channel.h[i]), phase});
  }
  return points;
}

double raised_cosine_taper(double hz, double top_hz) {
  double start = kTaperStart * top_hz;
  if (hz <= start) return 1.0;
  if (hz >= top_hz) return 0.0;
  return 0.5 * (1.0 + std::cos(std::numbers::pi * (hz - start) / (top_hz - start)));
}

bool smaller_magnitude(double a, double b) { return std::abs(a) < std::abs(b); }

std::string short_text(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 4);
  return std::string(buffer, error == std::errc() ? end : buffer);
}

// Steps 1 to 4 at a given FFT size, before the division by dt.
std::vector<double> discrete_impulse(const channel_transfer& channel, double dt, std::size_t size) {
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);  // the input is bins 0..N/2, the output real
  std::vector<double> discrete;
  fft.inv(discrete, channel_spectrum(channel, dt, size), static_cast<Eigen::Index>(size));
  return discrete;
}

// Step 5 with leading and trailing samples dropped below level; nothing is
// kept when every sample is below it.
channel_response kept_response(const channel_transfer& channel, double dt,
                               const std::vector<double>& discrete, double level) {
  auto peak = std::max_element(discrete.begin(), discrete.end(), smaller_magnitude);
  auto kept = [&](double sample) { return std::abs(sample) >= level; };
  auto first = std::find_if(discrete.begin(), discrete.end(), kept);
  auto last = first == discrete.end() ? first : std::find_if(discrete.rbegin(), discrete.rend(), kept).base();

  channel_response response;
  response.impulse.reserve(static_cast<std::size_t>(last - first));
  std::transform(first, last, std::back_inserter(response.impulse),
                 [&](double sample) { return sample / dt; });
  response.dt = dt;
  response.delay_s = static_cast<double>(peak - discrete.begin()) * dt;
  response.first_kept = static_cast<std::size_t>(first - discrete.begin());
  response.fft_size = discrete.size();
  response.decayed = first == discrete.end() || last != discrete.end();
  response.transfer = channel;
  return response;
}

double peak_magnitude(const std::vector<double>& samples) {
  return samples.empty() ? 0.0
                         : std::abs(*std::max_element(samples.begin(), samples.end(), smaller_magnitude));
}

}  // namespace

std::size_t channel_fft_size(const channel_transfer& channel, double dt) {
  if (channel.hz.size() < 2)
    throw host_error(exit_code::bad_input,
                     "'" + channel.path + "' has one frequency; an impulse response needs at least two");
  double step = smallest_step(channel.hz);
  double ratio = 1.0 / (dt * step) * (1.0 - kRatioRounding);
  if (!(ratio <= static_cast<double>(kMaxFftSize)))
    throw host_error(exit_code::bad_input, "'" + channel.path + "': its frequency step of " + hz_text(step) +
                                               " at a sample interval of " + short_text(dt) +
                                               " s needs an FFT of more than " + std::to_string(kMaxFftSize) +
                                               " points");
  std::size_t size = 2;
  while (static_cast<double>(size) < ratio) size *= 2;
  return size;
}

std::vector<std::complex<double>> channel_spectrum(const channel_transfer& channel, double dt,
                                                   std::size_t fft_size) {
  std::vector<anchor> points = anchors(channel);
  double last_hz = channel.hz.back();
  double top_hz = std::min(last_hz, 0.5 / dt);
  double grid_step = 1.0 / (static_cast<double>(fft_size) * dt);
  std::vector<std::complex<double>> spectrum(fft_size / 2 + 1, 0.0);
  // One walk over grid and file together: the grid only moves up.
  std::size_t below = 0;
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    double hz = static_cast<double>(k) * grid_step;
    if (hz > last_hz) break;
    while (points[below + 1].hz < hz) ++below;
    const anchor& a = points[below];
    const anchor& b = points[below + 1];
    double share = (hz - a.hz) / (b.hz - a.hz);
    double magnitude = a.magnitude + share * (b.magnitude - a.magnitude);
    double phase = a.phase + share * (b.phase - a.phase);
    spectrum[k] = std::polar(magnitude * raised_cosine_taper(hz, top_hz), phase);
  }
  return spectrum;
}

channel_response impulse_response(const channel_transfer& channel, double dt) {
  std::vector<double> discrete = discrete_impulse(channel, dt, channel_fft_size(channel, dt));
  double peak = peak_magnitude(discrete);
  if (peak == 0.0)
    throw host_error(exit_code::bad_input, "'" + channel.path + "': the channel passes nothing (H is 0)");
  return kept_response(channel, dt, discrete, kKeptLevel * peak);
}

channel_response coupling_response(const channel_transfer& coupling, double dt,
                                   const channel_response& victim) {
  std::size_t size = std::max(channel_fft_size(coupling, dt), victim.fft_size);
  // The victim's kept samples are its inverse FFT divided by dt.
  double victim_peak = peak_magnitude(victim.impulse) * victim.dt;
  channel_response response =
      kept_response(coupling, dt, discrete_impulse(coupling, dt, size), kKeptLevel * victim_peak);
  response.of_coupling = true;
  if (response.impulse.empty()) {
    response.impulse = {0.0};
    response.first_kept = victim.first_kept;
  }
  return response;
}

std::string decay_warning(const channel_response& response) {
  if (response.decayed) return {};
  return "the impulse response of '" + response.transfer.path + "' has not decayed below " +
         short_text(kKeptLevel) + (response.of_coupling ? " of the victim's peak" : " of its peak") +
         " by the end of the FFT span (" + short_text(static_cast<double>(response.fft_size) * response.dt) +
         " s): the file's frequency step is too coarse for this channel";
}

pulse_response pulse_from_impulse(const std::vector<double>& impulse, double dt, int samples_per_ui) {
  auto width = static_cast<std::size_t>(samples_per_ui);
  pulse_response pulse;
  pulse.samples_per_ui = samples_per_ui;
  pulse.samples.resize(impulse.size() + width - 1);
  // A window of one UI slides over the impulse: add the sample entering it,
  // drop the one leaving it.
  double window = 0.0;
  for (std::size_t m = 0; m < pulse.samples.size(); ++m) {
    if (m < impulse.size()) window += impulse[m];
    if (m >= width) window -= impulse[m - width];
    pulse.samples[m] = dt * window;
  }
  pulse.peak = static_cast<std::size_t>(
      std::max_element(pulse.samples.begin(), pulse.samples.end(), smaller_magnitude) -
      pulse.samples.begin());
  return pulse;
}

std::vector<double> pulse_cursors(const pulse_response& pulse, int first, int last) {
  std::vector<double> cursors;
  for (int k = first; k <= last; ++k) {
    auto at = static_cast<std::ptrdiff_t>(pulse.peak) + static_cast<std::ptrdiff_t>(k) * pulse.samples_per_ui;
    bool inside = at >= 0 && at < static_cast<std::ptrdiff_t>(pulse.samples.size());
    cursors.push_back(inside ? pulse.samples[static_cast<std::size_t>(at)] : 0.0);
  }
  return cursors;
}

}  // namespace tapline::host
