#include "tools/host/signals/link_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <unsupported/Eigen/FFT>

#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"

namespace tapline::host {

namespace {

using complex = std::complex<double>;
constexpr double kPi = std::numbers::pi;

// The Gaussian's 1.6832 ties T_r to its rms width: H(f) = exp(-2 pi^2 s^2
// f^2) with s = T_r / (1.6832 sqrt 2).
constexpr double kGaussianConstant = 1.6832;
// Gaussian widths kept before the peak: exp(-8^2 / 2) is below 1e-13.
constexpr double kGaussianWidths = 8.0;
// Time constants of the slowest pole after the impulse: exp(-28) is about 1e-12.
constexpr double kTailTimeConstants = 28.0;
// The fourth-order filter's slowest poles decay at 0.3827 of its angular corner.
constexpr double kFilterSlowestDecay = 0.38268343;
// A unit sample's spectrum is flat up to the grid's Nyquist frequency, where
// the receiver's response may still be well above 0 (a CTLE alone at a few
// samples per UI): its response to noise is tapered to 0 there from this
// fraction of it, as a channel's spectrum is, so that it does not ring
// around its start.
constexpr double kTaperStart = 0.75;
// What of the receiver's response to a unit sample the noise is measured over.
constexpr double kReceiverResponseLevel = 1e-9;

double from_db(double db) { return std::pow(10.0, db / 20.0); }

[[noreturn]] void refuse(const std::string& option, const std::string& why) {
  throw host_error(exit_code::bad_command_line, option + ": " + why);
}

block_frequency read_frequency(const std::string& name, const std::string& text) {
  bool fraction = text.size() > 2 && text.compare(text.size() - 2, 2, "fb") == 0;
  std::optional<double> number = read_double(fraction ? text.substr(0, text.size() - 2) : text);
  if (!number || !(*number > 0.0) || !std::isfinite(*number))
    refuse("--ctle", name + "='" + text +
                         "' is not a frequency above 0 (Hz, or a fraction of the symbol "
                         "rate ending in fb)");
  return {*number, fraction};
}

constexpr double kLowestGainDb = -60.0;
constexpr double kHighestGainDb = 20.0;

double read_gain(const std::string& name, const std::string& text) {
  std::optional<double> number = read_double(text);
  if (!number || !(*number >= kLowestGainDb && *number <= kHighestGainDb))
    refuse("--ctle", name + "='" + text + "' is not a gain from -60 to 20 dB");
  return *number;
}

std::string frequency_text(const block_frequency& frequency) {
  char buffer[32];
  return std::string(format_exact(frequency.value, buffer)) + (frequency.of_symbol_rate ? "fb" : "");
}

std::string number_text(double value) {
  char buffer[32];
  return std::string(format_exact(value, buffer));
}

// Calls read(name, value) for each NAME=VALUE of a comma list; read gives
// false for a name it does not know, refused naming `names`.
template <typename reader>
void for_each_setting(const char* option, const std::string& text, const char* names, reader read) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = std::min(text.find(',', at), text.size());
    std::string item = text.substr(at, end - at);
    at = end + 1;
    std::size_t equals = item.find('=');
    if (equals == std::string::npos) refuse(option, "'" + item + "' is not NAME=VALUE (" + names + ")");
    std::string name = item.substr(0, equals), value = item.substr(equals + 1);
    if (!read(name, value)) refuse(option, "'" + name + "' is none of " + names);
  }
}

// The Tx FFE taps a whole-link tune searches, in link_tune_grid::tx's order.
constexpr const char* kTxGridNames[] = {"c-3", "c-2", "c-1", "c1"};
// More values than this on one axis of the grid is a mistyped step.
constexpr double kMostGridValues = 1000.0;

// "LOWEST:HIGHEST:STEP", each value within [least, most].
grid_range read_grid_range(const char* option, const std::string& name, const std::string& text, double least,
                           double most) {
  std::size_t first = text.find(':'), second = text.find(':', first == std::string::npos ? first : first + 1);
  std::optional<double> lowest, highest, step;
  if (first != std::string::npos && second != std::string::npos) {
    lowest = read_double(text.substr(0, first));
    highest = read_double(text.substr(first + 1, second - first - 1));
    step = read_double(text.substr(second + 1));
  }
  bool good = lowest && highest && step && *lowest >= least && *highest <= most && *lowest <= *highest &&
              *step > 0.0 && (*highest - *lowest) / *step <= kMostGridValues;
  if (!good)
    refuse(option, name + "='" + text + "' is not LOWEST:HIGHEST:STEP with " + number_text(least) +
                       " <= LOWEST <= HIGHEST <= " + number_text(most) + " and at most " +
                       number_text(kMostGridValues) + " steps");
  return {*lowest, *highest, *step};
}

std::string grid_range_text(const grid_range& range) {
  return number_text(range.lowest) + ":" + number_text(range.highest) + ":" + number_text(range.step);
}

// The slowest decay rate of the receiver's and transmitter's poles, 1/s.
double slowest_decay(const link_blocks& blocks, double ui) {
  double symbol_rate = 1.0 / ui;
  double slowest = std::numeric_limits<double>::infinity();
  if (blocks.ctle)
    for (const block_frequency& pole : {blocks.ctle->fp1, blocks.ctle->fp2, blocks.ctle->flf})
      slowest = std::min(slowest, 2.0 * kPi * pole.hz(symbol_rate));
  if (blocks.rx_filter)
    slowest = std::min(slowest, kFilterSlowestDecay * 2.0 * kPi * *blocks.rx_filter * symbol_rate);
  return slowest;
}

std::size_t trailing_samples(const link_blocks& blocks, double dt, double ui) {
  double slowest = slowest_decay(blocks, ui);
  double gaussian =
      blocks.rise_time_s ? kGaussianWidths * *blocks.rise_time_s / (kGaussianConstant * std::sqrt(2.0)) : 0.0;
  double span = std::isfinite(slowest) ? kTailTimeConstants / slowest : 0.0;
  return static_cast<std::size_t>(std::ceil((span + gaussian) / dt));
}

double nyquist_taper(double hz, double nyquist_hz) {
  double start = kTaperStart * nyquist_hz;
  if (hz <= start) return 1.0;
  return 0.5 * (1.0 + std::cos(kPi * (hz - start) / (nyquist_hz - start)));
}

std::size_t power_of_two_at_least(std::size_t n) {
  std::size_t size = 2;
  while (size < n) size *= 2;
  return size;
}

}  // namespace

tx_ffe normalized_tx_ffe(std::vector<double> taps, int main) {
  if (main < 0 || main >= static_cast<int>(taps.size()))
    refuse("--tx-ffe-main", std::to_string(main) + " is not the index of one of the " +
                                std::to_string(taps.size()) + " --tx-ffe taps (0 is the first)");
  double sum = 0.0;
  for (double tap : taps) sum += std::abs(tap);
  if (!(sum > 0.0) || !std::isfinite(sum)) refuse("--tx-ffe", "the taps sum to no swing");
  double cursor = std::abs(taps[static_cast<std::size_t>(main)]);
  for (double tap : taps)
    if (std::abs(tap) > cursor)
      refuse("--tx-ffe", "c(0) (tap " + std::to_string(main) + ", " +
                             number_text(taps[static_cast<std::size_t>(main)]) +
                             ") is not the largest magnitude; give --tx-ffe-main the main tap's index");
  for (double& tap : taps) tap /= sum;
  return {std::move(taps), main};
}

ctle_settings parse_ctle(const std::string& text) {
  ctle_settings ctle;
  for_each_setting("--ctle", text, "gdc, gdc2, fz, fp1, fp2, flf",
                   [&](const std::string& name, const std::string& value) {
                     if (name == "gdc")
                       ctle.gdc_db = read_gain(name, value);
                     else if (name == "gdc2")
                       ctle.gdc2_db = read_gain(name, value);
                     else if (name == "fz")
                       ctle.fz = read_frequency(name, value);
                     else if (name == "fp1")
                       ctle.fp1 = read_frequency(name, value);
                     else if (name == "fp2")
                       ctle.fp2 = read_frequency(name, value);
                     else if (name == "flf")
                       ctle.flf = read_frequency(name, value);
                     else
                       return false;
                     return true;
                   });
  return ctle;
}

void parse_tx_grid(const std::string& text, link_tune_grid& grid) {
  const char* option = "--tune-tx-grid";
  for_each_setting(option, text, "c-3, c-2, c-1, c1, c0min",
                   [&](const std::string& name, const std::string& value) {
                     auto tap = std::find(std::begin(kTxGridNames), std::end(kTxGridNames), name);
                     if (tap != std::end(kTxGridNames)) {
                       grid.tx[static_cast<std::size_t>(tap - std::begin(kTxGridNames))] =
                           read_grid_range(option, name, value, -1.0, 1.0);
                       return true;
                     }
                     if (name != "c0min") return false;
                     std::optional<double> lowest = read_double(value);
                     if (!lowest || !(*lowest > 0.0 && *lowest <= 1.0))
                       refuse(option, name + "='" + value + "' is not a c(0) above 0 up to 1");
                     grid.lowest_main = *lowest;
                     return true;
                   });
}

void parse_ctle_grid(const std::string& text, link_tune_grid& grid) {
  const char* option = "--tune-ctle-grid";
  for_each_setting(option, text, "gdc, gdc2", [&](const std::string& name, const std::string& value) {
    if (name == "gdc")
      grid.gdc_db = read_grid_range(option, name, value, kLowestGainDb, kHighestGainDb);
    else if (name == "gdc2")
      grid.gdc2_db = read_grid_range(option, name, value, kLowestGainDb, kHighestGainDb);
    else
      return false;
    return true;
  });
}

std::string tx_grid_text(const link_tune_grid& grid) {
  std::string text;
  for (std::size_t i = 0; i < grid.tx.size(); ++i)
    text += std::string(kTxGridNames[i]) + "=" + grid_range_text(grid.tx[i]) + ",";
  return text + "c0min=" + number_text(grid.lowest_main);
}

std::string ctle_grid_text(const link_tune_grid& grid) {
  return "gdc=" + grid_range_text(grid.gdc_db) + ",gdc2=" + grid_range_text(grid.gdc2_db);
}

std::string ctle_text(const ctle_settings& ctle) {
  return "gdc=" + number_text(ctle.gdc_db) + ",gdc2=" + number_text(ctle.gdc2_db) +
         ",fz=" + frequency_text(ctle.fz) + ",fp1=" + frequency_text(ctle.fp1) +
         ",fp2=" + frequency_text(ctle.fp2) + ",flf=" + frequency_text(ctle.flf);
}

complex tx_ffe_response(const tx_ffe& ffe, double hz, double ui) {
  complex sum = 0.0;
  for (std::size_t i = 0; i < ffe.taps.size(); ++i) {
    double k = static_cast<double>(static_cast<int>(i) - ffe.main);
    sum += ffe.taps[i] * std::polar(1.0, -2.0 * kPi * hz * k * ui);
  }
  return sum;
}

double transition_response(double hz, double rise_time_s) {
  double x = kPi * hz * rise_time_s / kGaussianConstant;
  return std::exp(-x * x);
}

complex ctle_response(const ctle_settings& ctle, double hz, double symbol_rate) {
  const complex j(0.0, 1.0);
  complex first = (from_db(ctle.gdc_db) + j * hz / ctle.fz.hz(symbol_rate)) /
                  ((1.0 + j * hz / ctle.fp1.hz(symbol_rate)) * (1.0 + j * hz / ctle.fp2.hz(symbol_rate)));
  complex low = j * hz / ctle.flf.hz(symbol_rate);
  return first * (from_db(ctle.gdc2_db) + low) / (1.0 + low);
}

complex rx_filter_response(double hz, double filter_hz) {
  double x = hz / filter_hz;
  return 1.0 / complex(1.0 - 3.414214 * x * x + x * x * x * x, 2.613126 * (x - x * x * x));
}

complex transmitter_analog_response(const link_blocks& blocks, double hz) {
  return blocks.rise_time_s ? transition_response(hz, *blocks.rise_time_s) : 1.0;
}

complex receiver_response(const link_blocks& blocks, double hz, double ui) {
  complex h = 1.0;
  if (blocks.ctle) h *= ctle_response(*blocks.ctle, hz, 1.0 / ui);
  if (blocks.rx_filter) h *= rx_filter_response(hz, *blocks.rx_filter / ui);
  return h;
}

std::size_t leading_samples(const link_blocks& blocks, double dt) {
  if (!blocks.rise_time_s) return 0;
  double width = *blocks.rise_time_s / (kGaussianConstant * std::sqrt(2.0));
  return static_cast<std::size_t>(std::ceil(kGaussianWidths * width / dt));
}

std::vector<double> through_tx_ffe(const std::vector<double>& impulse, const tx_ffe& ffe,
                                   int samples_per_ui) {
  auto a = static_cast<std::size_t>(samples_per_ui);
  std::vector<double> out(impulse.size() + (ffe.taps.size() - 1) * a, 0.0);
  for (std::size_t i = 0; i < ffe.taps.size(); ++i)
    for (std::size_t n = 0; n < impulse.size(); ++n) out[n + i * a] += ffe.taps[i] * impulse[n];
  return out;
}

namespace {

std::vector<double> filtered_by_blocks(const std::vector<double>& impulse, double dt,
                                       const link_blocks& blocks, double ui, bool tapered) {
  std::size_t lead = leading_samples(blocks, dt);
  std::size_t length = lead + impulse.size() + trailing_samples(blocks, dt, ui);
  std::size_t size = power_of_two_at_least(length);
  std::vector<double> padded(size, 0.0);
  std::copy(impulse.begin(), impulse.end(), padded.begin() + static_cast<std::ptrdiff_t>(lead));
  Eigen::FFT<double> fft;
  fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
  std::vector<complex> spectrum;
  fft.fwd(spectrum, padded);
  double step = 1.0 / (static_cast<double>(size) * dt);
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    double hz = static_cast<double>(k) * step;
    spectrum[k] *= transmitter_analog_response(blocks, hz) * receiver_response(blocks, hz, ui) *
                   (tapered ? nyquist_taper(hz, 0.5 / dt) : 1.0);
  }
  // A real signal's Nyquist bin is real.
  spectrum.back() = spectrum.back().real();
  std::vector<double> filtered;
  fft.inv(filtered, spectrum, static_cast<Eigen::Index>(size));
  // The taper's ringing before the start sits at the end of the period: it
  // goes first, so the response keeps all of its samples.
  if (tapered)
    std::rotate(filtered.begin(), filtered.begin() + static_cast<std::ptrdiff_t>(length), filtered.end());
  else
    filtered.resize(length);
  return filtered;
}

}  // namespace

std::vector<double> through_analog_blocks(const std::vector<double>& impulse, double dt,
                                          const link_blocks& blocks, double ui) {
  return filtered_by_blocks(impulse, dt, blocks, ui, false);
}

std::vector<double> receiver_sample_response(const link_blocks& blocks, double dt, double ui) {
  if (!blocks.receiver_filters()) return {1.0};
  link_blocks receiver;
  receiver.ctle = blocks.ctle;
  receiver.rx_filter = blocks.rx_filter;
  std::vector<double> response = filtered_by_blocks({1.0 / dt}, dt, receiver, ui, true);
  for (double& sample : response) sample *= dt;
  double peak = 0.0;
  for (double sample : response) peak = std::max(peak, std::abs(sample));
  double level = kReceiverResponseLevel * peak;
  trim_tail(response, level);
  auto first = std::find_if(response.begin(), response.end(), [&](double v) { return std::abs(v) >= level; });
  response.erase(response.begin(), first);
  return response;
}

void trim_tail(std::vector<double>& impulse, double level) {
  std::size_t keep = impulse.size();
  while (keep > 1 && std::abs(impulse[keep - 1]) < level) --keep;
  impulse.resize(keep);
}

}  // namespace tapline::host
