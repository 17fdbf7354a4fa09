#pragma once

#include <complex>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tapline::host {

// The reference blocks of an 802.3-style link around the receiver model:
// the transmitter's FFE and transition time before the channel, the CTLE
// and front-end filter after it. Every block is linear and time-invariant,
// so the link folds them into the lanes' impulse responses.

// A symbol-spaced FIR on the symbols: H(f) = sum_k c(k) exp(-j 2 pi f k T).
// taps[main] is c(0); taps[i] is c(i - main).
struct tx_ffe {
  std::vector<double> taps;
  int main = 0;
  auto operator<=>(const tx_ffe&) const = default;
};

// The taps scaled so that sum |c(k)| = 1, the peak swing staying the
// transmitter's. Throws host_error (bad command line) for a main index
// outside the taps, an all-zero set, or a c(0) that is not the largest
// magnitude.
tx_ffe normalized_tx_ffe(std::vector<double> taps, int main);

// A frequency as given: in Hz, or a fraction of the symbol rate.
struct block_frequency {
  double value = 0.0;
  bool of_symbol_rate = true;
  double hz(double symbol_rate) const { return of_symbol_rate ? value * symbol_rate : value; }
  auto operator<=>(const block_frequency&) const = default;
};

// The two-stage CTLE of 802.3 reference receivers:
//   H(f) = [g1 + jf/fz] / [(1 + jf/fp1)(1 + jf/fp2)] * [g2 + jf/fLF] / [1 + jf/fLF],
// g1 = 10^(gdc/20), g2 = 10^(gdc2/20). The defaults are close to the 802.3ck
// KR reference receiver's: fz = fp1 = fb/2.5, fp2 = fb, fLF = fb/80.
struct ctle_settings {
  double gdc_db = 0.0;
  double gdc2_db = 0.0;
  block_frequency fz{1.0 / 2.5};
  block_frequency fp1{1.0 / 2.5};
  block_frequency fp2{1.0};
  block_frequency flf{1.0 / 80.0};
  auto operator<=>(const ctle_settings&) const = default;
};

// Reads "gdc=-6,gdc2=-2,fz=21.25e9,fp1=0.4fb": gains in dB, frequencies in
// Hz or, ending in "fb", fractions of the symbol rate; names left out keep
// their defaults. Throws host_error (bad command line) naming --ctle.
ctle_settings parse_ctle(const std::string& text);

// "gdc=-6,gdc2=-2,fz=0.4fb,...", every field, as parse_ctle reads it back.
std::string ctle_text(const ctle_settings& ctle);

// One searched value of a whole-link tune: lowest, lowest + step, ... up to
// highest.
struct grid_range {
  double lowest = 0.0;
  double highest = 0.0;
  double step = 1.0;
  auto operator<=>(const grid_range&) const = default;
};

// What a whole-link tune searches besides the model's taps: the Tx FFE's
// c(-3), c(-2), c(-1) and c(1) (c(0) = 1 - the others' sum of magnitudes,
// held at or above lowest_main), and the CTLE's two gains in dB. The
// defaults are close to the 802.3ck reference transmitter's and receiver's.
struct link_tune_grid {
  std::vector<grid_range> tx{{-0.06, 0.0, 0.02}, {0.0, 0.12, 0.02}, {-0.34, 0.0, 0.02}, {-0.2, 0.0, 0.02}};
  double lowest_main = 0.54;
  grid_range gdc_db{-20.0, 0.0, 1.0};
  grid_range gdc2_db{-6.0, 0.0, 1.0};
  auto operator<=>(const link_tune_grid&) const = default;
};

// Reads "c-3=-0.06:0:0.02,c1=-0.2:0:0.02,c0min=0.54" (--tune-tx-grid) into
// `grid`: each tap LOWEST:HIGHEST:STEP, names left out keeping their
// ranges. Throws host_error (bad command line) naming the option.
void parse_tx_grid(const std::string& text, link_tune_grid& grid);
// Reads "gdc=-20:0:1,gdc2=-6:0:1" (--tune-ctle-grid), in dB, likewise.
void parse_ctle_grid(const std::string& text, link_tune_grid& grid);

// Every entry, as parse_tx_grid and parse_ctle_grid read them back.
std::string tx_grid_text(const link_tune_grid& grid);
std::string ctle_grid_text(const link_tune_grid& grid);

// Every block of a link; an empty one is not there.
struct link_blocks {
  std::optional<tx_ffe> tx;
  std::optional<tx_ffe> aggressor_tx;  // the aggressors' own; empty: the victim's
  std::optional<double> rise_time_s;   // the transition-time parameter T_r
  std::optional<ctle_settings> ctle;
  std::optional<double> rx_filter;  // f_r as a fraction of the symbol rate
  bool any() const { return tx || aggressor_tx || rise_time_s || ctle || rx_filter; }
  bool any_analog() const { return rise_time_s || ctle || rx_filter; }
  bool receiver_filters() const { return ctle || rx_filter; }
  auto operator<=>(const link_blocks&) const = default;
};

// Each block's response at f (Hz), T the unit interval.
std::complex<double> tx_ffe_response(const tx_ffe& ffe, double hz, double ui);
double transition_response(double hz, double rise_time_s);
std::complex<double> ctle_response(const ctle_settings& ctle, double hz, double symbol_rate);
std::complex<double> rx_filter_response(double hz, double filter_hz);

// The analog blocks in force (transition, CTLE, filter) at f; the
// transmitter's and the receiver's parts on their own.
std::complex<double> transmitter_analog_response(const link_blocks& blocks, double hz);
std::complex<double> receiver_response(const link_blocks& blocks, double hz, double ui);

// Samples before an impulse that the folded one starts with, so that the
// transition's zero-phase Gaussian keeps its leading half: the same for
// every lane of a link.
std::size_t leading_samples(const link_blocks& blocks, double dt);

// h through the Tx FFE: sum_i taps[i] h[n - i samples_per_ui], the
// impulse growing by (taps - 1) UI and delayed by `main` UI.
std::vector<double> through_tx_ffe(const std::vector<double>& impulse, const tx_ffe& ffe, int samples_per_ui);

// h (1/s, dt apart) through the analog blocks, by FFT with room for their
// tails (h is taken as band-limited, as a Touchstone channel's tapered
// spectrum makes it): leading_samples() samples more at the front, and after the last
// sample of h as many as the blocks' slowest pole needs to die away to
// about 1e-12; trim_tail shortens it again.
std::vector<double> through_analog_blocks(const std::vector<double>& impulse, double dt,
                                          const link_blocks& blocks, double ui);

// The receiver's blocks (CTLE, filter) on a unit sample at the receiver's
// input: what the model sees of one sample of white noise there, their
// response tapered (raised cosine) to 0 from 0.75 of the grid's Nyquist
// frequency up to it, and the samples below 1e-9 of its peak at either end
// dropped. {1} when neither is in force.
std::vector<double> receiver_sample_response(const link_blocks& blocks, double dt, double ui);

// Drops trailing samples below `level` (1/s); keeps at least one sample.
void trim_tail(std::vector<double>& impulse, double level);

}  // namespace tapline::host
