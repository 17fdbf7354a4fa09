#include "tools/host/driving/link_front_end.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

// As the channel's own impulse is trimmed (signals/channel_response.h).
constexpr double kKeptLevel = 1e-4;

int largest_tap(const std::vector<double>& taps) {
  auto larger = [](double a, double b) { return std::abs(a) < std::abs(b); };
  return static_cast<int>(std::max_element(taps.begin(), taps.end(), larger) - taps.begin());
}

std::vector<double> folded(const std::vector<double>& impulse, const link_blocks& blocks, double bit_time,
                           int samples_per_ui, double sample_interval) {
  std::vector<double> lane = blocks.tx ? through_tx_ffe(impulse, *blocks.tx, samples_per_ui) : impulse;
  if (blocks.any_analog()) lane = through_analog_blocks(lane, sample_interval, blocks, bit_time);
  return lane;
}

double peak_magnitude(const std::vector<double>& samples) {
  double peak = 0.0;
  for (double sample : samples) peak = std::max(peak, std::abs(sample));
  return peak;
}

std::string taps_text(const std::vector<double>& taps) {
  std::string text;
  for (double tap : taps) text += (text.empty() ? "" : ", ") + printed("%.4g", tap);
  return text;
}

// "Tx FFE c(-3..1) = -0.02, ... (sum |c| = 1)".
std::string ffe_line(const std::string& name, const tx_ffe& ffe) {
  int last = static_cast<int>(ffe.taps.size()) - 1 - ffe.main;
  return name + " c(" + std::to_string(-ffe.main) + ".." + std::to_string(last) +
         ") = " + taps_text(ffe.taps) + " (sum |c| = 1)";
}

std::string ghz_text(double hz) { return printed("%.4g GHz", hz / 1e9); }

// Points of the frequency axis of a channel without a transfer function.
constexpr int kCurvePoints = 400;

double decibels(std::complex<double> h) { return 20.0 * std::log10(std::max(std::abs(h), 1e-30)); }

// The file's frequencies, every one up to kCurvePoints and one in so many beyond.
std::vector<std::size_t> curve_points(const channel_transfer& channel) {
  std::size_t stride = (channel.hz.size() + kCurvePoints - 1) / kCurvePoints;
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < channel.hz.size(); i += stride) points.push_back(i);
  return points;
}

// response(i): H at hz[i].
template <typename Response>
response_curve curve_of(const std::string& name, const std::vector<double>& hz, Response response) {
  response_curve curve{name, hz, {}};
  for (std::size_t i = 0; i < hz.size(); ++i) curve.db.push_back(decibels(response(i)));
  return curve;
}

}  // namespace

link_blocks blocks_of(const link_settings& link) {
  link_blocks blocks;
  if (!link.tx_ffe_taps.empty())
    blocks.tx = normalized_tx_ffe(link.tx_ffe_taps, link.tx_ffe_main.value_or(largest_tap(link.tx_ffe_taps)));
  if (!link.aggressor_tx_ffe_taps.empty())
    blocks.aggressor_tx =
        normalized_tx_ffe(link.aggressor_tx_ffe_taps, largest_tap(link.aggressor_tx_ffe_taps));
  blocks.rise_time_s = link.tx_rise_time;
  blocks.ctle = link.ctle;
  blocks.rx_filter = link.rx_filter;
  return blocks;
}

void fold_link_blocks(link_channel& victim, std::vector<aggressor_channel>& aggressors,
                      const link_blocks& blocks, double bit_time, int samples_per_ui,
                      double sample_interval) {
  if (!blocks.any()) return;
  victim.impulse = folded(victim.impulse, blocks, bit_time, samples_per_ui, sample_interval);
  double level = kKeptLevel * peak_magnitude(victim.impulse);
  trim_tail(victim.impulse, level);
  if (victim.response) victim.response->impulse = victim.impulse;
  link_blocks theirs = blocks;
  if (blocks.aggressor_tx) theirs.tx = blocks.aggressor_tx;
  for (aggressor_channel& aggressor : aggressors) {
    aggressor.impulse = folded(aggressor.impulse, theirs, bit_time, samples_per_ui, sample_interval);
    trim_tail(aggressor.impulse, level);
    aggressor.response.impulse = aggressor.impulse;
  }
}

std::vector<double> receiver_noise_response(const run_settings& options, double sample_interval) {
  link_blocks blocks = blocks_of(options.link);
  if (!blocks.receiver_filters()) return {};
  return receiver_sample_response(blocks, sample_interval, options.link.bit_time);
}

double noise_at_model_input(double noise_rms, const std::vector<double>& noise_response) {
  return noise_response.empty() ? noise_rms : noise_rms * noise_gain(noise_response);
}

link_block_report block_report_of(const link_blocks& blocks, double bit_time) {
  link_block_report report;
  double rate = 1.0 / bit_time;
  if (blocks.tx) {
    report.tx_ffe = blocks.tx->taps;
    report.tx_ffe_main = blocks.tx->main;
    report.lines.push_back(ffe_line("Tx FFE", *blocks.tx));
  }
  if (blocks.aggressor_tx) {
    report.aggressor_tx_ffe = blocks.aggressor_tx->taps;
    report.lines.push_back(ffe_line("Aggressors' Tx FFE", *blocks.aggressor_tx));
  }
  if (blocks.rise_time_s) {
    report.tx_rise_time_s = blocks.rise_time_s;
    report.lines.push_back("Tx transition time T_r " + printed("%.4g ps", *blocks.rise_time_s * 1e12) +
                           " (a Gaussian whose own 20-80 % rise is T_r / sqrt 2)");
  }
  if (blocks.ctle) {
    const ctle_settings& c = *blocks.ctle;
    report.ctle = link_block_report::ctle_figures{c.gdc_db,       c.gdc2_db,      c.fz.hz(rate),
                                                  c.fp1.hz(rate), c.fp2.hz(rate), c.flf.hz(rate)};
    report.lines.push_back("CTLE gdc " + printed("%.4g dB", c.gdc_db) + ", gdc2 " +
                           printed("%.4g dB", c.gdc2_db) + ", fz " + ghz_text(c.fz.hz(rate)) + ", fp1 " +
                           ghz_text(c.fp1.hz(rate)) + ", fp2 " + ghz_text(c.fp2.hz(rate)) + ", fLF " +
                           ghz_text(c.flf.hz(rate)));
  }
  if (blocks.rx_filter) {
    report.rx_filter = blocks.rx_filter;
    report.lines.push_back("Rx filter f_r " + ghz_text(*blocks.rx_filter * rate) + " (" +
                           printed("%.4g", *blocks.rx_filter) + " of the symbol rate)");
  }
  return report;
}

std::vector<double> response_frequencies(double bit_time) {
  std::vector<double> hz;
  for (int i = 0; i <= kCurvePoints; ++i) hz.push_back(static_cast<double>(i) / kCurvePoints / bit_time);
  return hz;
}

std::vector<response_curve> block_response_curves(const link_blocks& blocks, double bit_time,
                                                  const channel_transfer* channel) {
  if (!blocks.any()) return {};
  std::vector<std::size_t> points = channel ? curve_points(*channel) : std::vector<std::size_t>{};
  std::vector<double> hz = response_frequencies(bit_time);
  if (channel) {
    hz.clear();
    for (std::size_t i : points) hz.push_back(channel->hz[i]);
  }
  auto file_h = [&](std::size_t i) { return channel->h[points[i]]; };
  auto tx = [&](std::size_t i) { return tx_ffe_response(*blocks.tx, hz[i], bit_time); };
  auto transition = [&](std::size_t i) { return transmitter_analog_response(blocks, hz[i]); };
  auto receiver = [&](std::size_t i) { return receiver_response(blocks, hz[i], bit_time); };
  auto every_block = [&](std::size_t i) {
    std::complex<double> h = transition(i) * receiver(i) * (blocks.tx ? tx(i) : 1.0);
    return channel ? h * file_h(i) : h;
  };
  std::vector<response_curve> curves;
  if (channel) curves.push_back(curve_of("channel", hz, file_h));
  if (blocks.tx) curves.push_back(curve_of("Tx FFE", hz, tx));
  if (blocks.rise_time_s) curves.push_back(curve_of("Tx transition", hz, transition));
  if (blocks.ctle) curves.push_back(curve_of(blocks.rx_filter ? "CTLE and Rx filter" : "CTLE", hz, receiver));
  if (!blocks.ctle && blocks.rx_filter) curves.push_back(curve_of("Rx filter", hz, receiver));
  curves.push_back(curve_of(channel ? "channel with every block" : "every block", hz, every_block));
  return curves;
}

response_curve sampled_response_curve(const std::string& name, const std::vector<double>& response, double dt,
                                      const std::vector<double>& hz) {
  return curve_of(name, hz, [&](std::size_t i) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < response.size(); ++n)
      sum += response[n] * std::polar(1.0, -2.0 * std::numbers::pi * hz[i] * static_cast<double>(n) * dt);
    return sum;
  });
}

}  // namespace tapline::host
