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
#include "tools/host/driving/link_front_end.h"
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

// The progress of the whole run from that of its passes: the share of the
// bar still to fill is split among the passes still to run, so that the bar
// moves on without a jump when a pass turns out not to be needed.
class pass_progress {
 public:
  explicit pass_progress(const progress_callback& shown) : shown_(shown) {}
  void show(std::int64_t done, std::int64_t total, int passes_left) const {
    if (total <= 0) return shown_(done, 0);  // a length not known: no bar
    double part = static_cast<double>(done) / static_cast<double>(total) / passes_left;
    shown_(std::llround((filled_ + (1.0 - filled_) * part) * kSteps), kSteps);
  }
  void end_pass(int passes_left) { filled_ += (1.0 - filled_) / passes_left; }

 private:
  static constexpr std::int64_t kSteps = 1 << 20;
  const progress_callback& shown_;
  double filled_ = 0.0;  // of the bar, by the passes run
};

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
    // An eye measured before the other takes no more samples.
    auto passes_left = [&] {
      return options_.stimulus.time_domain ? std::max(before.passes_left(), after.passes_left()) : 0;
    };
    link_pipeline pipeline(passes_left() > 0 ? report_.threads : 1);  // one for every pass
    pass_progress shown_passes(shown);
    for (int pass = 0; passes_left() > 0; ++pass) {
      int passes = passes_left();
      bool last = passes == 1;
      if (last && options_.outputs.output_path) writer.emplace(*options_.outputs.output_path);
      setup_.model_output_discarded = pass > 0;
      setup_.checked_by_caller = pass > 0;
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
      // Each eye's accumulators fed side by side, each its own sink.
      auto eye_sinks = [&measured](const eye_passes& eye, std::vector<stream_sink>& sinks) {
        for (eye_sink* accumulator : eye.pass_sinks())
          sinks.emplace_back(
              [measured, accumulator](std::int64_t start, const double* samples, std::size_t count) {
                measured(start, samples, count);
                accumulator->add(samples, count);
              });
      };
      link_sinks sinks;
      // A later pass's input and output are checked beside the model rather
      // than on its thread, each first of its sinks so that its error comes
      // first; the received sinks read a round before the model gets it.
      if (pass > 0) {
        sinks.received.emplace_back(refuse_input_not_finite);
        sinks.equalized.emplace_back(refuse_output_not_finite);
      }
      if (writer || pass == 0)
        sinks.equalized.emplace_back([&, pass](std::int64_t, const double* samples, std::size_t count) {
          if (writer) writer->write(samples, count);
          if (pass == 0) report_.samples += static_cast<std::int64_t>(count);
        });
      eye_sinks(before, sinks.received);
      eye_sinks(after, sinks.equalized);
      auto progress = [&](std::int64_t done, std::int64_t total) { shown_passes.show(done, total, passes); };
      pipeline.run_pass(*signal, session, report_.block_size, sinks, progress);
      shown_passes.end_pass(passes);
      if (pass == 0) refuse_too_short_an_input();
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
    if (options_.outputs.report_path) keep_model_response(model);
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
    ami_node ami = load_ami_file(report_.ami_path);
    report_.parameters = build_parameter_string(ami, options_.link.choices, report_.ami_path);
    report_.sets = choice_texts(options_.link.choices);
    std::int64_t ignore_bits = ignore_bits_of(options_, ami, report_.ami_path);
    report_.bit_time = options_.link.bit_time;
    report_.samples_per_ui = options_.link.samples_per_ui;
    report_.sample_interval = exact_sample_interval(options_.link.bit_time, options_.link.samples_per_ui);
    report_.block_size = options_.link.block_size;
    report_.threads = threads_to_use(options_.link.threads);
    report_.statistical.symbols = modulation_of(options_, ami, report_.ami_path);
    report_.statistical.rj_s = options_.eye.rj;
    report_.statistical.dj_s = options_.eye.dj;
    report_.statistical.blocks = block_report_of(blocks_of(options_.link), options_.link.bit_time);
    link_lanes lanes = load_lanes(options_, report_.sample_interval, cache_);
    link_channel& channel = lanes.victim;
    report_.channel = channel.name;
    report_.notes = channel.notes;
    report_.warnings = channel.warnings;
    for (aggressor_channel& aggressor : lanes.aggressors) {
      report_.notes.insert(report_.notes.end(), aggressor.notes.begin(), aggressor.notes.end());
      report_.warnings.insert(report_.warnings.end(), aggressor.warnings.begin(), aggressor.warnings.end());
      aggressor_impulses_.push_back(std::move(aggressor.impulse));
    }
    report_.notes.insert(report_.notes.end(), lanes.notes.begin(), lanes.notes.end());
    if (channel.response) keep_insertion_loss(channel.response->transfer);
    if (options_.outputs.report_path)
      report_.link_responses =
          block_response_curves(blocks_of(options_.link), options_.link.bit_time,
                                channel.response ? &channel.response->transfer : nullptr);
    plan_the_bits(ignore_bits, longest_impulse(lanes));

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
    setup_.noise_input = receiver_noise_response(options_, report_.sample_interval);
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
    settings.noise_rms = noise_at_model_input(options_.eye.noise_or_default(), setup_.noise_input);
    double before =
        link_eye_bytes(options_, path_of(lanes.channel), lanes.aggressor_channel, settings, false);
    settings.noise_rms = options_.eye.noise_or_default() * noise_gain_of(model);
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
    statistical.before = eye_of(lanes.channel, lanes.aggressor_channel,
                                noise_at_model_input(statistical.noise_rms, setup_.noise_input));
    statistical.after =
        eye_of(lanes.equalized, lanes.aggressor_equalized, statistical.noise_rms * statistical.noise_gain);
    statistical.aggressors = aggressor_reports(options_, shifts_, statistical.after);
  }

  // The model's own response to one sample, for the report page's picture of
  // gains, at the frequencies of the blocks' curves (else 0 to the symbol rate).
  void keep_model_response(const ami_library& model) {
    simulation_setup quiet = setup_;
    quiet.model_output_discarded = true;
    quiet.noise_input.clear();
    std::vector<double> response = unit_sample_response(model, quiet, kModelTailUi * report_.samples_per_ui);
    std::vector<double> hz = report_.link_responses.empty() ? response_frequencies(report_.bit_time)
                                                            : report_.link_responses.front().hz;
    report_.link_responses.push_back(
        sampled_response_curve("model (FFE and feedback)", response, report_.sample_interval, hz));
  }

  void keep_insertion_loss(const channel_transfer& transfer) {
    report_.loss_hz = transfer.hz;
    report_.loss_db = insertion_loss_curve(transfer);
    double nyquist_hz = 0.5 / report_.bit_time;
    if (nyquist_hz <= transfer.hz.back()) report_.nyquist_loss_db = insertion_loss_db(transfer, nyquist_hz);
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

  // Before the model runs: the bits the eyes leave out (the channel's fill
  // too) and those the PRBS pattern sends.
  void plan_the_bits(std::int64_t ignore_bits, std::size_t longest_impulse) {
    std::size_t longest_pulse = longest_impulse + static_cast<std::size_t>(report_.samples_per_ui) - 1;
    eye_bits bits =
        planned_eye_bits(options_, ignore_bits, longest_pulse, report_.statistical.symbols, report_.ami_path);
    report_.pulse_span_ui = bits.span_ui;
    report_.ignore_bits = bits.left_out;
    options_.stimulus.bits = bits.sent;
    report_.notes.insert(report_.notes.end(), bits.notes.begin(), bits.notes.end());
    report_.warnings.insert(report_.warnings.end(), bits.warnings.begin(), bits.warnings.end());
    left_out_reason_ = bits.reason;
    report_.stimulus = stimulus_name(options_, report_.statistical.symbols);
  }

  // An --input's length is known once it is read: one too short for the
  // bits left out is named as such, not as an eye of no unit intervals.
  void refuse_too_short_an_input() const {
    std::int64_t uis = report_.samples / report_.samples_per_ui;
    if (!options_.stimulus.input_path || uis - report_.ignore_bits >= kFewestEyeUnitIntervals) return;
    bool by_the_span = report_.ignore_bits == report_.pulse_span_ui && report_.pulse_span_ui > 0;
    throw host_error(exit_code::bad_input,
                     "'" + *options_.stimulus.input_path + "' holds " + std::to_string(uis) +
                         " UI: the eyes leave out " + std::to_string(report_.ignore_bits) + " (" +
                         left_out_reason_ + ") and measure at least " +
                         std::to_string(kFewestEyeUnitIntervals) + ": give a longer --input, or a smaller " +
                         (by_the_span ? "--impulse-span" : "--ignore-bits"));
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
  std::string left_out_reason_;  // why the eyes leave out report_.ignore_bits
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
