#pragma once

#include <string>
#include <vector>

#include "tools/host/driving/run_settings.h"
#include "tools/host/report/run_report.h"
#include "tools/host/signals/channel_file.h"
#include "tools/host/signals/link_blocks.h"

namespace tapline::host {

// The link's reference blocks as the settings give them, the Tx FFE
// normalised (its main the largest tap unless --tx-ffe-main names one).
// Throws host_error (bad command line) as normalized_tx_ffe does.
link_blocks blocks_of(const link_settings& link);

// Folds the blocks into every lane's impulse (and the channel's response,
// which the channel command describes): each lane through the Tx FFE (the
// aggressors through their own, else the victim's) and the analog blocks, then the trailing
// samples below 1e-4 of the victim's folded peak dropped. Every lane gains
// the same leading samples, so sample i is still the same instant in each.
// No blocks leave the lanes untouched.
void fold_link_blocks(link_channel& victim, std::vector<aggressor_channel>& aggressors,
                      const link_blocks& blocks, double bit_time, int samples_per_ui, double sample_interval);

// What the model sees of one sample of white noise at the receiver input:
// the CTLE's and the filter's response to it; empty without them.
std::vector<double> receiver_noise_response(const run_settings& options, double sample_interval);

// noise_rms at the receiver input as it reaches the model's input through
// that response (unchanged for an empty one).
double noise_at_model_input(double noise_rms, const std::vector<double>& noise_response);

// The blocks in force as the outputs name them, frequencies in Hz at this
// unit interval; lines "Tx FFE c(-1..1) = ...", one per block.
link_block_report block_report_of(const link_blocks& blocks, double bit_time);

// The responses of the blocks in force at the channel's frequencies (the
// file's, or 0 to the symbol rate for a channel without a transfer
// function), and when there is a transfer function the channel's loss and
// the channel with every block; empty without blocks.
std::vector<response_curve> block_response_curves(const link_blocks& blocks, double bit_time,
                                                  const channel_transfer* channel);

// 0 to the symbol rate in even steps: the frequencies of the curves of a
// channel without a transfer function.
std::vector<double> response_frequencies(double bit_time);

// A sampled response (dt apart, in the units it is applied in: the model's
// output for one unit sample) as a gain at each frequency.
response_curve sampled_response_curve(const std::string& name, const std::vector<double>& response, double dt,
                                      const std::vector<double>& hz);

}  // namespace tapline::host
