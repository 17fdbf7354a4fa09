#include "tools/host/driving/link_front_end.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

link_blocks blocks_of(const link_settings& link) {
  link_blocks blocks;
  if (!link.tx_ffe_taps.empty())
    blocks.tx = normalized_tx_ffe(link.tx_ffe_taps, link.tx_ffe_main.value_or(largest_tap(link.tx_ffe_taps)));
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
  for (aggressor_channel& aggressor : aggressors) {
    aggressor.impulse = folded(aggressor.impulse, blocks, bit_time, samples_per_ui, sample_interval);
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

std::vector<std::string> block_descriptions(const link_blocks& blocks) {
  std::vector<std::string> lines;
  if (blocks.tx) {
    int first = -blocks.tx->main;
    int last = static_cast<int>(blocks.tx->taps.size()) - 1 - blocks.tx->main;
    lines.push_back("Tx FFE c(" + std::to_string(first) + ".." + std::to_string(last) +
                    ") = " + taps_text(blocks.tx->taps) + " (sum |c| = 1)");
  }
  if (blocks.rise_time_s)
    lines.push_back("Tx transition time T_r = " + printed("%.4g ps", *blocks.rise_time_s * 1e12) +
                    " (Gaussian; its own 20-80 % rise is T_r / sqrt 2)");
  if (blocks.ctle) lines.push_back("CTLE " + ctle_text(*blocks.ctle));
  if (blocks.rx_filter) lines.push_back("Rx filter f_r = " + printed("%.4g", *blocks.rx_filter) + " fb");
  return lines;
}

}  // namespace tapline::host
