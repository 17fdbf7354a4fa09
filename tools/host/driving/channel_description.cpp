#include "tools/host/driving/channel_description.h"

#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/base/host_error.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_front_end.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/signals/channel_file.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/differential.h"

namespace tapline::host {

namespace {

constexpr int kFirstCursor = -2;
constexpr int kLastCursor = 10;

void describe_file(channel_report& report, const channel_transfer& transfer) {
  report.first_hz = transfer.hz.front();
  report.last_hz = transfer.hz.back();
  report.points = transfer.hz.size();
  report.ports_description = transfer.description.empty() ? "S21 of a 2-port" : transfer.description;
  if (transfer.ports)
    report.ports = channel_report::differential_ports{transfer.ports->tx_p, transfer.ports->tx_n,
                                                      transfer.ports->rx_p, transfer.ports->rx_n};
  report.reference_ohms = transfer.reference_ohms;
  report.notes.insert(report.notes.end(), transfer.notes.begin(), transfer.notes.end());
  report.dc_gain = dc_gain(transfer);
  if (transfer.passivity)
    report.passivity = {transfer.passivity->max_singular_value, transfer.passivity->at_hz};
  report.loss_hz = transfer.hz;
  report.loss_db = insertion_loss_curve(transfer);
}

void describe_pulse(channel_report& report, const channel_response& response) {
  report.delay_s = response.delay_s;
  report.impulse_samples = response.impulse.size();
  report.fft_size = response.fft_size;
  pulse_response pulse = pulse_from_impulse(response.impulse, response.dt, report.samples_per_ui);
  report.pulse = pulse.samples;
  report.pulse_peak = pulse.peak;
  report.pulse_peak_v = pulse.samples[pulse.peak];
  std::vector<double> cursors = pulse_cursors(pulse, kFirstCursor, kLastCursor);
  for (int k = kFirstCursor; k <= kLastCursor; ++k)
    report.cursors.push_back({k, cursors[static_cast<std::size_t>(k - kFirstCursor)]});
}

}  // namespace

channel_report describe_channel(const run_settings& options) {
  const std::string& path = *options.link.channel_path;
  if (!is_touchstone_channel(path))
    throw host_error(exit_code::bad_input,
                     "'" + path + "' is not a Touchstone file (.sNp, or [Version] 2.0)");
  channel_report report;
  report.file = path;
  report.bit_time = options.link.bit_time;
  report.samples_per_ui = options.link.samples_per_ui;
  report.sample_interval = exact_sample_interval(options.link.bit_time, options.link.samples_per_ui);
  report.nyquist_hz = 0.5 / options.link.bit_time;
  link_lanes lanes = load_lanes(options, report.sample_interval);
  const link_channel& channel = lanes.victim;
  const channel_response& response = *channel.response;
  describe_file(report, response.transfer);
  for (std::size_t i = 1; i < channel.notes.size(); ++i) report.notes.push_back(channel.notes[i]);
  report.notes.insert(report.notes.end(), lanes.notes.begin(), lanes.notes.end());
  report.warnings = channel.warnings;
  if (report.nyquist_hz <= report.last_hz)
    report.insertion_loss_db_at_nyquist = insertion_loss_db(response.transfer, report.nyquist_hz);
  for (double hz : options.outputs.loss_frequencies)
    report.insertion_loss_db.push_back({hz, insertion_loss_db(response.transfer, hz)});
  describe_pulse(report, response);
  report.link_responses =
      block_response_curves(blocks_of(options.link), options.link.bit_time, &response.transfer);
  statistical_report& statistical = report.statistical;
  statistical.ber = options.eye.ber;
  statistical.noise_rms = options.eye.noise_or_default();
  statistical.symbols = options.link.ami_path ? modulation_of(options, load_ami_file(*options.link.ami_path),
                                                              *options.link.ami_path)
                                              : options.eye.symbols.value_or(modulation::nrz);
  statistical.rj_s = options.eye.rj;
  statistical.dj_s = options.eye.dj;
  statistical.blocks = block_report_of(blocks_of(options.link), options.link.bit_time);
  statistical_eye_settings settings = link_eye_settings(options, statistical.symbols);
  settings.noise_rms =
      noise_at_model_input(statistical.noise_rms, receiver_noise_response(options, report.sample_interval));
  path_pulse victim{report.pulse, report.samples_per_ui, report.sample_interval};
  std::vector<std::vector<double>> crosstalk;
  for (const aggressor_channel& aggressor : lanes.aggressors) {
    report.notes.insert(report.notes.end(), aggressor.notes.begin(), aggressor.notes.end());
    report.warnings.insert(report.warnings.end(), aggressor.warnings.begin(), aggressor.warnings.end());
    crosstalk.push_back(pulse_from_impulse(aggressor.impulse, response.dt, report.samples_per_ui).samples);
  }
  check_eye_memory(options, {link_eye_bytes(options, victim, crosstalk, settings, true)});
  std::vector<int> shifts = aggressor_shifts(options, victim, crosstalk, settings);
  settings.aggressors = placed_aggressors(crosstalk, shifts);
  statistical.before = compute_statistical_eye(victim, settings);
  statistical.aggressors = aggressor_reports(options, shifts, statistical.before);
  return report;
}

}  // namespace tapline::host
