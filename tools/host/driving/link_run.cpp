#include "tools/host/driving/link_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "tools/host/analysis/eye_measure.h"
#include "tools/host/analysis/eye_passes.h"
#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/base/program_path.h"
#include "tools/host/base/worker_threads.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/pulse_through_model.h"
#include "tools/host/signals/channel_file.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/signals/differential.h"
#include "tools/host/signals/received_signal.h"
#include "tools/host/signals/stimulus.h"
#include "tools/host/signals/waveform_file.h"

namespace tapline::host {

namespace {

namespace fs = std::filesystem;

fs::path program_folder() {
  std::optional<fs::path> program = program_file();
  return program ? program->parent_path() : fs::current_path();
}

// The first candidate that exists, else the first one (so the error names it).
std::string first_existing(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates)
    if (fs::exists(candidate)) return candidate.lexically_normal().string();
  return candidates.front().lexically_normal().string();
}

std::int64_t ignore_bits_of(const run_settings& options, const ami_node& ami) {
  if (options.stimulus.ignore_bits) return *options.stimulus.ignore_bits;
  std::optional<std::string> declared = reserved_value(ami, "Ignore_Bits");
  if (!declared) return 0;
  std::optional<std::int64_t> bits = read_integer(*declared);
  if (!bits || *bits < 0)
    throw host_error(exit_code::bad_input, "Ignore_Bits in '" + *options.link.ami_path + "' is '" +
                                               *declared + "', not a whole number of bits");
  return *bits;
}

std::string stimulus_name(const run_settings& options, modulation symbols) {
  if (options.stimulus.input_path) return *options.stimulus.input_path;
  return "PRBS-" + std::to_string(options.stimulus.prbs_order) + ", " +
         std::to_string(options.stimulus.bits) + (symbols == modulation::pam4 ? " PAM4 symbols" : " bits");
}

// The pulse responses of every lane, through the channel and after the model.
struct lane_pulses {
  std::vector<double> channel, equalized;
  std::vector<std::vector<double>> aggressor_channel, aggressor_equalized;
};

// UIs after the pulse for the model's own response to settle.
constexpr std::size_t kModelTailUi = 200;

class link_run {
 public:
  link_run(const run_settings& options, channel_cache* cache) : options_(options), cache_(cache) {}

  run_report run(const progress_callback& shown) {
    prepare_report();
    ami_library model(report_.model_path);
    refuse_eyes_beyond_max_memory(model);
    // The PRBS run places the aggressors' symbols, so their phases come first.
    if (!aggressor_impulses_.empty()) place_aggressors(model);
    bool drawn = options_.outputs.svg_path || options_.outputs.report_path;
    modulation symbols = report_.statistical.symbols;
    eye_passes before(report_.samples_per_ui, symbols, drawn), after(report_.samples_per_ui, symbols, drawn);
    std::optional<sample_writer> writer;
    // --statistical-only: no PRBS passes; the eyes below need only the pulse.
    int passes = options_.stimulus.time_domain ? eye_passes::count() : 0;
    for (int pass = 0; pass < passes; ++pass) {
      bool last = pass + 1 == eye_passes::count();
      if (last && options_.outputs.output_path) writer.emplace(*options_.outputs.output_path);
      setup_.model_output_discarded = pass > 0;
      ami_session session(model, setup_);
      if (pass == 0) report_.model_message = session.message();
      std::unique_ptr<received_signal> signal = make_signal();
      std::int64_t first = report_.ignore_bits * report_.samples_per_ui;
      // Only the part after the ignored bits is measured.
      auto measured = [first](std::int64_t start, const double*& samples, std::size_t& count) {
        auto skip = static_cast<std::size_t>(
            std::clamp<std::int64_t>(first - start, 0, static_cast<std::int64_t>(count)));
        samples += skip;
        count -= skip;
      };
      link_sinks sinks;
      sinks.received = [&](std::int64_t start, const double* samples, std::size_t count) {
        measured(start, samples, count);
        before.add(samples, count);
      };
      sinks.equalized = [&, pass](std::int64_t start, const double* samples, std::size_t count) {
        if (writer) writer->write(samples, count);
        if (pass == 0) report_.samples += static_cast<std::int64_t>(count);
        measured(start, samples, count);
        after.add(samples, count);
      };
      auto progress = [&](std::int64_t done, std::int64_t total) {
        shown(pass * total + done, passes * total);
      };
      run_link_pass(*signal, session, report_.block_size, report_.threads, sinks, progress);
      before.end_pass();
      after.end_pass();
    }
    report_.time_domain = options_.stimulus.time_domain;
    report_.before = before.eye();
    report_.after = after.eye();
    if (symbols == modulation::pam4) {
      report_.before_eyes = before.eyes();
      report_.after_eyes = after.eyes();
    }
    statistical_eyes(model);
    report_.before_centre_ui =
        phase_from_peak(report_.before.centre_phase, report_.statistical.channel_pulse);
    report_.after_centre_ui =
        phase_from_peak(report_.after.centre_phase, report_.statistical.equalized_pulse);
    if (writer) {
      writer->finish();
      report_.output_path = *options_.outputs.output_path;
    }
    if (drawn && options_.stimulus.time_domain) report_.eye_panels = {before.panel(), after.panel()};
    return report_;
  }

 private:
  void prepare_report() {
    report_.model_path = options_.link.model_path ? *options_.link.model_path : default_model_path();
    report_.ami_path = options_.link.ami_path ? *options_.link.ami_path : default_ami_path();
    run_settings with_ami = options_;
    with_ami.link.ami_path = report_.ami_path;
    ami_node ami = load_ami_file(report_.ami_path);
    report_.parameters = build_parameter_string(ami, options_.link.choices, report_.ami_path);
    report_.sets = choice_texts(options_.link.choices);
    report_.ignore_bits = ignore_bits_of(with_ami, ami);
    report_.bit_time = options_.link.bit_time;
    report_.samples_per_ui = options_.link.samples_per_ui;
    report_.sample_interval = exact_sample_interval(options_.link.bit_time, options_.link.samples_per_ui);
    report_.block_size = options_.link.block_size;
    report_.threads = threads_to_use(options_.link.threads);
    report_.statistical.symbols = modulation_of(options_, ami, report_.ami_path);
    report_.stimulus = stimulus_name(options_, report_.statistical.symbols);
    report_.statistical.rj_s = options_.eye.rj;
    report_.statistical.dj_s = options_.eye.dj;
    link_lanes lanes = load_lanes(options_, report_.sample_interval, cache_);
    link_channel& channel = lanes.victim;
    report_.channel = channel.name;
    report_.notes = channel.notes;
    for (aggressor_channel& aggressor : lanes.aggressors) {
      report_.notes.insert(report_.notes.end(), aggressor.notes.begin(), aggressor.notes.end());
      aggressor_impulses_.push_back(std::move(aggressor.impulse));
    }
    if (channel.response) keep_insertion_loss(channel.response->transfer);
    leave_out_the_channel_fill(longest_impulse(lanes));
    refuse_too_few_measured_bits();

    channel_.impulse = std::move(channel.impulse);
    channel_.sample_interval = report_.sample_interval;
    channel_.samples_per_ui = report_.samples_per_ui;
    bool through_channel = !options_.stimulus.input_path || options_.stimulus.input_through_channel;
    channel_.method = through_channel
                          ? cheapest_convolution(channel_.impulse.size(), report_.samples_per_ui,
                                                 !options_.stimulus.input_path, report_.statistical.symbols)
                          : convolution_method::none;
    report_.convolution = convolution_name(channel_.method);

    setup_.impulse = channel_.impulse;
    setup_.aggressor_impulses = aggressor_impulses_;
    setup_.parameters = report_.parameters;
    setup_.sample_interval = report_.sample_interval;
    setup_.bit_time = report_.bit_time;
    setup_.block_size = report_.block_size;
    setup_.model_output_to_stderr = options_.outputs.json;
  }

  path_pulse path_of(const std::vector<double>& pulse) const {
    return {pulse, report_.samples_per_ui, report_.sample_interval};
  }

  // Every statistical eye of the run, estimated before the PRBS passes or
  // any eye is built: the channel's, and the equalised one with the search
  // for the aggressors' phases.
  void refuse_eyes_beyond_max_memory(const ami_library& model) {
    const lane_pulses& lanes = pulses(model);
    statistical_eye_settings settings = link_eye_settings(options_, report_.statistical.symbols);
    settings.noise_rms = options_.eye.noise_or_default();
    double before =
        link_eye_bytes(options_, path_of(lanes.channel), lanes.aggressor_channel, settings, false);
    settings.noise_rms *= noise_gain_of(model);
    double after =
        link_eye_bytes(options_, path_of(lanes.equalized), lanes.aggressor_equalized, settings, true);
    check_eye_memory(options_, {before, after});
  }

  // The model is linear and time-invariant as far as the statistics go: the
  // pulses of every lane after it come from one short run each.
  const lane_pulses& pulses(const ami_library& model) {
    if (pulses_) return *pulses_;
    simulation_setup quiet = setup_;
    quiet.model_output_discarded = true;
    int a = report_.samples_per_ui;
    // A channel whose response overflows is the input's fault, not the model's.
    auto pulse_of = [&](const std::vector<double>& impulse, const std::string& name) {
      std::vector<double> pulse = pulse_from_impulse(impulse, report_.sample_interval, a).samples;
      if (!std::all_of(pulse.begin(), pulse.end(), [](double v) { return std::isfinite(v); }))
        throw host_error(exit_code::bad_input, "the pulse response of '" + name +
                                                   "' is not finite: its impulse response is too large");
      return pulse;
    };
    auto equalized = [&](const std::vector<double>& pulse) {
      return equalized_pulse(model, quiet, pulse, std::max<std::size_t>(pulse.size(), kModelTailUi * a));
    };
    lane_pulses lanes;
    lanes.channel = pulse_of(channel_.impulse, report_.channel);
    lanes.equalized = equalized(lanes.channel);
    for (std::size_t i = 0; i < aggressor_impulses_.size(); ++i) {
      lanes.aggressor_channel.push_back(pulse_of(aggressor_impulses_[i], options_.link.aggressors[i]));
      lanes.aggressor_equalized.push_back(equalized(lanes.aggressor_channel.back()));
    }
    return pulses_.emplace(std::move(lanes));
  }

  // Each aggressor's symbol phase: given, or the worst for the equalised eye.
  void place_aggressors(const ami_library& model) {
    const lane_pulses& lanes = pulses(model);
    statistical_eye_settings settings = link_eye_settings(options_, report_.statistical.symbols);
    settings.noise_rms = options_.eye.noise_or_default() * noise_gain_of(model);
    shifts_ = aggressor_shifts(options_, path_of(lanes.equalized), lanes.aggressor_equalized, settings);
  }

  double noise_gain_of(const ami_library& model) {
    if (noise_gain_) return *noise_gain_;
    simulation_setup quiet = setup_;
    quiet.model_output_discarded = true;
    std::vector<double> unit_response =
        unit_sample_response(model, quiet, kModelTailUi * report_.samples_per_ui);
    refuse_a_growing_response(unit_response);
    double gain = noise_gain(unit_response);
    if (!std::isfinite(gain)) refuse_an_overflowing_gain(unit_response);
    return noise_gain_.emplace(gain);
  }

  void statistical_eyes(const ami_library& model) {
    statistical_report& statistical = report_.statistical;
    statistical.ber = options_.eye.ber;
    statistical.noise_rms = options_.eye.noise_or_default();
    statistical.noise_gain = noise_gain_of(model);
    const lane_pulses& lanes = pulses(model);
    statistical.channel_pulse = lanes.channel;
    statistical.equalized_pulse = lanes.equalized;
    auto eye_of = [&](const std::vector<double>& pulse, const std::vector<std::vector<double>>& aggressors,
                      double noise) {
      statistical_eye_settings settings = link_eye_settings(options_, statistical.symbols);
      settings.noise_rms = noise;
      settings.aggressors = placed_aggressors(aggressors, shifts_);
      return compute_statistical_eye(path_of(pulse), settings);
    };
    statistical.before = eye_of(lanes.channel, lanes.aggressor_channel, statistical.noise_rms);
    statistical.after =
        eye_of(lanes.equalized, lanes.aggressor_equalized, statistical.noise_rms * statistical.noise_gain);
    statistical.aggressors = aggressor_reports(options_, shifts_, statistical.after);
  }

  void keep_insertion_loss(const channel_transfer& transfer) {
    report_.loss_hz = transfer.hz;
    report_.loss_db = insertion_loss_curve(transfer);
    report_.nyquist_loss_db = insertion_loss_db(transfer, 0.5 / report_.bit_time);
  }

  // A stable model's response to one sample dies away; one that grows has
  // run away (a short run would otherwise measure absurd eyes before its
  // output overflows).
  static void refuse_a_growing_response(const std::vector<double>& response) {
    std::size_t quarter = response.size() / 4;
    auto largest = [&](std::size_t from, std::size_t to) {
      double most = 0.0;
      for (std::size_t i = from; i < to; ++i) most = std::max(most, std::abs(response[i]));
      return most;
    };
    if (quarter > 0 && largest(response.size() - quarter, response.size()) > largest(0, quarter))
      throw host_error(
          exit_code::model_failed,
          "the model's response to a single sample grows without bound (unstable feedback taps?)");
  }

  // Finite samples whose squares overflow: taps far too large for the
  // noise through the model to be measured.
  static void refuse_an_overflowing_gain(const std::vector<double>& response) {
    double largest = 0.0;
    for (double sample : response) largest = std::max(largest, std::abs(sample));
    throw host_error(exit_code::model_failed,
                     "the model's gain for noise overflows: its response to a single sample reaches " +
                         printed("%.3g", largest) + " (taps far too large?)");
  }

  // A PRBS run's eyes measure the bits after those left out: too few bits
  // is a command-line problem, found before the model runs.
  void refuse_too_few_measured_bits() const {
    const stimulus_settings& stimulus = options_.stimulus;
    if (stimulus.input_path || !stimulus.time_domain) return;
    std::int64_t fewest = report_.ignore_bits + kFewestEyeUnitIntervals;
    if (stimulus.bits >= fewest) return;
    throw host_error(exit_code::bad_command_line,
                     "--bits " + std::to_string(stimulus.bits) + " leaves fewer than " +
                         std::to_string(kFewestEyeUnitIntervals) + " " +
                         symbol_word(report_.statistical.symbols) + " for the eye after the " +
                         std::to_string(report_.ignore_bits) + " it leaves out (" + why_left_out() +
                         "): give --bits " + std::to_string(fewest) + " or more");
  }

  std::string why_left_out() const {
    if (report_.ignore_bits == report_.pulse_span_ui && report_.pulse_span_ui > 0)
      return "the channel's pulse spans " + std::to_string(report_.pulse_span_ui) + " UI";
    if (options_.stimulus.ignore_bits) return "--ignore-bits";
    return "Ignore_Bits of '" + report_.ami_path + "'";
  }

  // A sample at phase j of a UI holds each bit's pulse at j plus whole UIs
  // after the bit's start; the phase from the peak wraps into [-UI/2, UI/2).
  double phase_from_peak(int centre_phase, const std::vector<double>& pulse) const {
    int a = report_.samples_per_ui;
    auto peak = static_cast<int>(std::max_element(pulse.begin(), pulse.end()) - pulse.begin());
    int offset = ((centre_phase - peak) % a + a) % a;
    if (offset >= (a + 1) / 2) offset -= a;
    return static_cast<double>(offset) / a;
  }

  // The first bits meet a channel not yet filled with earlier ones; the eye
  // measures the steady state after them.
  void leave_out_the_channel_fill(std::size_t impulse_samples) {
    auto a = static_cast<std::size_t>(report_.samples_per_ui);
    report_.pulse_span_ui = static_cast<std::int64_t>((impulse_samples + a - 1 + a - 1) / a);
    if (options_.stimulus.input_path && !options_.stimulus.input_through_channel) return;
    if (report_.pulse_span_ui <= report_.ignore_bits) return;
    report_.notes.push_back("Eyes leave out the first " + std::to_string(report_.pulse_span_ui) + " " +
                            symbol_word(report_.statistical.symbols) + ": the channel's pulse spans " +
                            std::to_string(report_.pulse_span_ui) + " UI (Ignore_Bits is " +
                            std::to_string(report_.ignore_bits) + ")");
    report_.ignore_bits = report_.pulse_span_ui;
  }

  std::unique_ptr<received_signal> make_signal() const {
    if (options_.stimulus.input_path)
      return waveform_through_channel(*options_.stimulus.input_path, options_.stimulus.input_format,
                                      channel_);
    pattern_setup pattern;
    pattern.prbs_order = options_.stimulus.prbs_order;
    pattern.symbols = options_.stimulus.bits;
    pattern.symbols_as = report_.statistical.symbols;
    for (std::size_t i = 0; i < aggressor_impulses_.size(); ++i)
      pattern.aggressors.push_back({aggressor_impulses_[i], shifts_[i],
                                    cheapest_convolution(aggressor_impulses_[i].size(),
                                                         report_.samples_per_ui, true, pattern.symbols_as)});
    return pattern_through_channel(pattern, channel_);
  }

  run_settings options_;
  channel_cache* cache_;
  run_report report_;
  channel_setup channel_;
  std::vector<std::vector<double>> aggressor_impulses_;  // on the channel's time grid
  std::vector<int> shifts_;                              // each aggressor's symbol phase, in samples
  simulation_setup setup_;
  std::optional<lane_pulses> pulses_;
  std::optional<double> noise_gain_;
};

}  // namespace

std::string default_model_path() {
  fs::path folder = program_folder();
  return first_existing({folder / "../lib/tapline_rx.so", folder / "../tapline_rx/tapline_rx.so"});
}

std::string default_ami_path() {
  fs::path folder = program_folder();
  return first_existing(
      {folder / "../tapline_rx/tapline_rx.ami", fs::path(TAPLINE_SOURCE_DIR) / "models/tapline_rx.ami"});
}

double exact_sample_interval(double bit_time, int samples_per_ui) {
  double interval = bit_time / samples_per_ui;
  while (static_cast<std::int64_t>(bit_time / interval) < samples_per_ui)
    interval = std::nextafter(interval, 0.0);
  return interval;
}

std::vector<std::string> choice_texts(const std::vector<parameter_choice>& choices) {
  std::vector<std::string> texts;
  for (const parameter_choice& choice : choices) texts.push_back(choice.path + "=" + choice.value);
  return texts;
}

std::string parameter_string_for(const link_settings& link) {
  return build_parameter_string(load_ami_file(*link.ami_path), link.choices, *link.ami_path);
}

run_report run_link(const run_settings& options, const progress_callback& progress, channel_cache* cache) {
  return link_run(options, cache).run(progress);
}

}  // namespace tapline::host
