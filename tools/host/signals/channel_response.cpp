#include "tools/host/signals/channel_response.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include <unsupported/Eigen/FFT>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

constexpr std::size_t kMaxFftSize = std::size_t{1} << 24;
constexpr double kKeptLevel = 1e-4;          // of the peak magnitude
constexpr double kTaperStart = 0.75;         // of f_top
constexpr double kTaperRoomShare = 0.1;      // of Nyquist, between Nyquist and the file's end
constexpr double kWrappedShareLimit = 1e-3;  // of the impulse energy
// A ratio that is a power of two up to rounding gets that power, not the next.
constexpr double kRatioRounding = 1e-9;

// One point of H that the grid interpolates between.
struct anchor {
  double hz;
  double magnitude;
  double phase;  // unwrapped, radians
};

// The median of the file's steps (the lower middle one of an even count):
// a logarithmic or otherwise uneven sweep would ask for an FFT fine enough
// for its smallest step, far finer than its span needs; a uniform file's
// median is its step.
double median_step(const std::vector<double>& hz) {
  std::vector<double> steps(hz.size() - 1);
  for (std::size_t i = 1; i < hz.size(); ++i) steps[i - 1] = hz[i] - hz[i - 1];
  auto middle = steps.begin() + static_cast<std::ptrdiff_t>((steps.size() - 1) / 2);
  std::nth_element(steps.begin(), middle, steps.end());
  return *middle;
}

// The value at DC of the line through (f1, y1) and (f2, y2).
double line_at_dc(double f1, double y1, double f2, double y2) { return y1 - (y2 - y1) / (f2 - f1) * f1; }

// The file's points with unwrapped phases, starting at DC. A file that
// starts at 0 Hz gives a DC phase of 0, or pi for a negative real part. One
// that starts above it is extended to DC along the line through its first
// two points, magnitude and phase alike: a channel's phase is close to
// linear (its delay) at low frequencies, so the extension stays causal
// where a ramp from 0 would not, and the whole phase moves by the multiple
// of 2 pi that brings the DC value nearest 0.
std::vector<anchor> anchors(const channel_transfer& channel) {
  constexpr double kTurn = 2.0 * std::numbers::pi;
  std::vector<anchor> points;
  points.reserve(channel.hz.size() + 1);
  double phase = std::arg(channel.h.front());
  if (channel.hz.front() == 0.0) phase = channel.h.front().real() < 0.0 ? std::numbers::pi : 0.0;
  for (std::size_t i = 0; i < channel.hz.size(); ++i) {
    if (i > 0) phase += std::remainder(std::arg(channel.h[i]) - phase, kTurn);
    points.push_back({channel.hz[i], std::abs(channel.h[i]), phase});
  }
  if (channel.hz.front() == 0.0) return points;
  const anchor& a = points[0];
  const anchor& b = points[1];
  double dc_phase = line_at_dc(a.hz, a.phase, b.hz, b.phase);
  double turns = std::round(dc_phase / kTurn);
  if (turns != 0.0)
    for (anchor& point : points) point.phase -= turns * kTurn;
  double dc_magnitude = std::clamp(line_at_dc(a.hz, a.magnitude, b.hz, b.magnitude), 0.0, 1.0);
  points.insert(points.begin(), {0.0, dc_magnitude, dc_phase - turns * kTurn});
  return points;
}

// Where the taper starts: 0.75 f_top, but never below a Nyquist frequency
// that lies under f_top, so the band the link signals in keeps the file's
// values.
double taper_start(double top_hz, double nyquist_hz) {
  double start = kTaperStart * top_hz;
  return nyquist_hz < top_hz ? std::max(start, nyquist_hz) : start;
}

double raised_cosine_taper(double hz, double start, double top_hz) {
  if (hz <= start) return 1.0;
  if (hz >= top_hz) return 0.0;
  return 0.5 * (1.0 + std::cos(std::numbers::pi * (hz - start) / (top_hz - start)));
}

std::string ghz_text(double hz) { return printed("%.6g GHz", hz / 1e9); }

bool smaller_magnitude(double a, double b) { return std::abs(a) < std::abs(b); }

std::string short_text(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 4);
  return std::string(buffer, error == std::errc() ? end : buffer);
}

// Steps 1 to 4 at a given FFT size, before the division by dt.
std::vector<double> discrete_impulse(const channel_transfer& channel, double dt, double nyquist_hz,
                                     std::size_t size) {
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);  // the input is bins 0..N/2, the output real
  std::vector<double> discrete;
  fft.inv(discrete, channel_spectrum(channel, dt, nyquist_hz, size), static_cast<Eigen::Index>(size));
  return discrete;
}

// The share of the energy of the inverse FFT in its second half: the span
// is circular, and what a causal channel puts there is the far end of a
// tail that has long decayed, while a time advance or a non-causal file
// wraps its negative-time part round to there. A file's step resolves no
// later arrival anyway: at a delay of half the span (1 / (2 step) or more)
// its phase turns by pi or more from one point to the next.
double second_half_share(const std::vector<double>& discrete) {
  double total = 0.0, wrapped = 0.0;
  for (std::size_t n = 0; n < discrete.size(); ++n) {
    double energy = discrete[n] * discrete[n];
    total += energy;
    if (2 * n >= discrete.size()) wrapped += energy;
  }
  return total > 0.0 ? wrapped / total : 0.0;
}

// Step 5 with leading and trailing samples dropped below level; nothing is
// kept when every sample is below it.
channel_response kept_response(const channel_transfer& channel, double dt, double nyquist_hz,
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
  response.nyquist_hz = nyquist_hz;
  auto peak_at = static_cast<std::size_t>(peak - discrete.begin());
  if (2 * peak_at < discrete.size()) response.delay_s = static_cast<double>(peak_at) * dt;
  response.first_kept = static_cast<std::size_t>(first - discrete.begin());
  response.fft_size = discrete.size();
  response.decayed = first == discrete.end() || last != discrete.end();
  response.wrapped_share = second_half_share(discrete);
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
  double step = median_step(channel.hz);
  double ratio = 1.0 / (dt * step) * (1.0 - kRatioRounding);
  if (!(ratio <= static_cast<double>(kMaxFftSize)))
    throw host_error(exit_code::bad_input, "'" + channel.path + "': its median frequency step of " +
                                               hz_text(step) + " at a sample interval of " + short_text(dt) +
                                               " s needs an FFT of more than " + std::to_string(kMaxFftSize) +
                                               " points");
  std::size_t size = 2;
  while (static_cast<double>(size) < ratio) size *= 2;
  return size;
}

std::vector<std::complex<double>> channel_spectrum(const channel_transfer& channel, double dt,
                                                   double nyquist_hz, std::size_t fft_size) {
  std::vector<anchor> points = anchors(channel);
  double last_hz = channel.hz.back();
  double top_hz = std::min(last_hz, 0.5 / dt);
  double start_hz = taper_start(top_hz, nyquist_hz);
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
    spectrum[k] = std::polar(magnitude * raised_cosine_taper(hz, start_hz, top_hz), phase);
  }
  return spectrum;
}

channel_response impulse_response(const channel_transfer& channel, double dt, double nyquist_hz) {
  std::vector<double> discrete = discrete_impulse(channel, dt, nyquist_hz, channel_fft_size(channel, dt));
  double peak = peak_magnitude(discrete);
  if (peak == 0.0)
    throw host_error(exit_code::bad_input, "'" + channel.path + "': the channel passes nothing (H is 0)");
  return kept_response(channel, dt, nyquist_hz, discrete, kKeptLevel * peak);
}

channel_response coupling_response(const channel_transfer& coupling, double dt,
                                   const channel_response& victim) {
  std::size_t size = std::max(channel_fft_size(coupling, dt), victim.fft_size);
  // The victim's kept samples are its inverse FFT divided by dt.
  double victim_peak = peak_magnitude(victim.impulse) * victim.dt;
  channel_response response =
      kept_response(coupling, dt, victim.nyquist_hz, discrete_impulse(coupling, dt, victim.nyquist_hz, size),
                    kKeptLevel * victim_peak);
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

bool wraps_from_negative_time(const channel_response& response) {
  return response.wrapped_share > kWrappedShareLimit;
}

std::string causality_warning(const channel_response& response) {
  if (!wraps_from_negative_time(response)) return {};
  return short_text(response.wrapped_share) + " of the impulse energy of '" + response.transfer.path +
         "' lies in the second half of its FFT span (" +
         short_text(static_cast<double>(response.fft_size) * response.dt) +
         " s), where negative time wraps round: the file is not causal (a time advance?), or its "
         "frequency step is too coarse for the channel";
}

std::string band_warning(const channel_response& response) {
  const std::string& path = response.transfer.path;
  double last_hz = response.transfer.hz.back();
  double nyquist_hz = response.nyquist_hz;
  if (last_hz < nyquist_hz)
    return "'" + path + "' stops at " + ghz_text(last_hz) + ", below Nyquist " + ghz_text(nyquist_hz) +
           ": the channel is taken as 0 above its last frequency";
  // Only the file's own end is warned of: a sample rate that ends the band is the run's choice.
  bool file_ends_the_band = last_hz < 0.5 / response.dt;
  if (file_ends_the_band && last_hz - nyquist_hz < kTaperRoomShare * nyquist_hz)
    return "'" + path + "' ends at " + ghz_text(last_hz) + ", less than " +
           short_text(100 * kTaperRoomShare) + " % of Nyquist " + ghz_text(nyquist_hz) +
           " above it: the taper to 0 there is steep, and the impulse response rings";
  return {};
}

std::vector<std::string> response_warnings(const channel_response& response) {
  std::vector<std::string> warnings;
  for (std::string warning : {band_warning(response), causality_warning(response), decay_warning(response)})
    if (!warning.empty()) warnings.push_back(std::move(warning));
  return warnings;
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
