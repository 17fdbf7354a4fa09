#include "tools/host/driving/link_conditions.h"

#include <algorithm>
#include <cmath>

#include "tools/host/analysis/eye_measure.h"
#include "tools/host/analysis/statistical_eye_memory.h"
#include "tools/host/base/host_error.h"
#include "tools/host/base/number_text.h"
#include "tools/host/driving/link_front_end.h"

namespace tapline::host {

namespace {

// The energy of the samples from `kept` on, as a fraction of the whole.
double energy_after(const std::vector<double>& impulse, std::size_t kept) {
  double total = 0.0, cut = 0.0;
  for (std::size_t i = 0; i < impulse.size(); ++i) {
    total += impulse[i] * impulse[i];
    if (i >= kept) cut += impulse[i] * impulse[i];
  }
  return total > 0.0 ? cut / total : 0.0;
}

// Cuts one lane's impulse, and its response's when it has one, at the
// span; the note names what was cut.
void cap_impulse(const std::string& name, std::vector<double>& impulse, std::vector<double>* response_impulse,
                 const link_settings& link, std::vector<std::string>& notes) {
  std::int64_t span = *link.impulse_span_ui;
  auto kept = static_cast<std::size_t>(span) * static_cast<std::size_t>(link.samples_per_ui);
  std::string head = "Impulse of " + name + " cut by --impulse-span at " + std::to_string(span) +
                     " UI of its " + std::to_string(spanned_ui(impulse.size(), link.samples_per_ui)) + ": ";
  if (impulse.size() <= kept) {
    notes.push_back(head + "nothing cut");
    return;
  }
  notes.push_back(head + printed("%.3g", energy_after(impulse, kept)) + " of its energy cut");
  impulse.resize(kept);
  if (response_impulse) response_impulse->resize(kept);
}

void cap_lanes(link_lanes& lanes, const link_settings& link) {
  link_channel& victim = lanes.victim;
  cap_impulse(victim.name, victim.impulse, victim.response ? &victim.response->impulse : nullptr, link,
              lanes.notes);
  for (aggressor_channel& aggressor : lanes.aggressors)
    cap_impulse(aggressor.name, aggressor.impulse, &aggressor.response.impulse, link, lanes.notes);
}

link_lanes lanes_read(const run_settings& options, double sample_interval, const touchstone_reader& read) {
  link_lanes lanes;
  lanes.victim = load_channel(options.link.channel_path, options.link.ports, options.link.bit_time,
                              options.link.samples_per_ui, sample_interval, read);
  if (!options.link.aggressors.empty())
    lanes.aggressors = load_aggressors(options.link.aggressors, lanes.victim, sample_interval, read);
  fold_link_blocks(lanes.victim, lanes.aggressors, blocks_of(options.link), options.link.bit_time,
                   options.link.samples_per_ui, sample_interval);
  if (options.link.impulse_span_ui) cap_lanes(lanes, options.link);
  return lanes;
}

}  // namespace

const link_lanes& channel_cache::lanes(const run_settings& options, double sample_interval) {
  const link_settings& link = options.link;
  lanes_key key{link.channel_path,   link.ports,      link.aggressors,      link.bit_time,
                link.samples_per_ui, sample_interval, link.impulse_span_ui, blocks_of(link)};
  return lanes_.get(key, [&] { return lanes_read(options, sample_interval, files_.reader()); });
}

link_lanes load_lanes(const run_settings& options, double sample_interval, channel_cache* cache) {
  if (cache) return cache->lanes(options, sample_interval);
  return lanes_read(options, sample_interval, read_touchstone);
}

std::size_t longest_impulse(const link_lanes& lanes) {
  std::size_t longest = lanes.victim.impulse.size();
  for (const aggressor_channel& aggressor : lanes.aggressors)
    longest = std::max(longest, aggressor.impulse.size());
  return longest;
}

std::int64_t spanned_ui(std::size_t samples, int samples_per_ui) {
  auto a = static_cast<std::size_t>(samples_per_ui);
  return static_cast<std::int64_t>((samples + a - 1) / a);
}

std::int64_t ignore_bits_of(const run_settings& options, const ami_node& ami, const std::string& ami_path) {
  if (options.stimulus.ignore_bits) return *options.stimulus.ignore_bits;
  std::optional<std::string> declared = reserved_value(ami, "Ignore_Bits");
  if (!declared) return 0;
  std::optional<std::int64_t> bits = read_integer(*declared);
  if (!bits || *bits < 0)
    throw host_error(exit_code::bad_input,
                     "Ignore_Bits in '" + ami_path + "' is '" + *declared + "', not a whole number of bits");
  return *bits;
}

namespace {

// Why the eyes leave out the bits they do, and the fixes to name.
class left_out_bits {
 public:
  left_out_bits(const run_settings& options, const eye_bits& bits, modulation symbols,
                const std::string& ami_path)
      : options_(options), bits_(bits), word_(symbol_word(symbols)), ami_path_(ami_path) {}

  bool by_the_span() const { return bits_.left_out == bits_.span_ui && bits_.span_ui > 0; }

  std::string reason() const {
    if (by_the_span()) return span_text();
    if (options_.stimulus.ignore_bits) return "--ignore-bits";
    return "Ignore_Bits of '" + ami_path_ + "'";
  }

  std::string span_text() const {
    return "the channel's pulse spans " + std::to_string(bits_.span_ui) + " UI";
  }

  std::string long_channel_note() const {
    return "Sending " + std::to_string(bits_.sent) + " " + word_ + ", not the default " +
           std::to_string(options_.stimulus.bits) + ": the eyes leave out the first " +
           std::to_string(bits_.left_out) + " (" + reason() + ") and measure the " +
           std::to_string(kLongChannelEyeUi) + " after them";
  }

  std::string short_eye_warning() const {
    return "the time-domain eye measures only " + std::to_string(bits_.sent - bits_.left_out) +
           " UI: the first " + std::to_string(bits_.left_out) + " of --bits " + std::to_string(bits_.sent) +
           " are left out (" + (by_the_span() ? reason() : reason() + "; " + span_text()) + "); --bits " +
           std::to_string(bits_.left_out + kLongChannelEyeUi) + " gives it " +
           std::to_string(kLongChannelEyeUi) + " UI";
  }

  [[noreturn]] void refuse_too_few() const {
    std::string fix =
        by_the_span()
            ? "give --bits " + std::to_string(bits_.left_out + kLongChannelEyeUi) + " for a " +
                  std::to_string(kLongChannelEyeUi) + "-UI eye, or a shorter --impulse-span"
            : "give --bits " + std::to_string(bits_.left_out + kFewestEyeUnitIntervals) + " or more";
    throw host_error(exit_code::bad_command_line,
                     "--bits " + std::to_string(bits_.sent) + " leaves fewer than " +
                         std::to_string(kFewestEyeUnitIntervals) + " " + word_ + " for the eye after the " +
                         std::to_string(bits_.left_out) + " it leaves out (" + reason() + "): " + fix);
  }

 private:
  const run_settings& options_;
  const eye_bits& bits_;
  std::string word_;
  const std::string& ami_path_;
};

}  // namespace

eye_bits planned_eye_bits(const run_settings& options, std::int64_t ignore_bits, std::size_t longest_pulse,
                          modulation symbols, const std::string& ami_path) {
  const stimulus_settings& stimulus = options.stimulus;
  eye_bits bits;
  bits.span_ui = spanned_ui(longest_pulse, options.link.samples_per_ui);
  bits.left_out = ignore_bits;
  bits.sent = stimulus.bits;
  // The first bits meet a channel not yet filled with earlier ones; the eye
  // measures the steady state after them.
  bool through_channel = !stimulus.input_path || stimulus.input_through_channel;
  if (through_channel && bits.span_ui > ignore_bits) {
    bits.notes.push_back("Eyes leave out the first " + std::to_string(bits.span_ui) + " " +
                         symbol_word(symbols) + ": the channel's pulse spans " +
                         std::to_string(bits.span_ui) + " UI (Ignore_Bits is " + std::to_string(ignore_bits) +
                         ")");
    bits.left_out = bits.span_ui;
  }
  left_out_bits why(options, bits, symbols, ami_path);
  bits.reason = why.reason();
  if (stimulus.input_path || !stimulus.time_domain) return bits;
  if (!stimulus.bits_given && stimulus.bits - bits.left_out < kFewestWellMeasuredUi) {
    bits.sent = bits.left_out + kLongChannelEyeUi;
    bits.notes.push_back(why.long_channel_note());
  }
  if (bits.sent < bits.left_out + kFewestEyeUnitIntervals) why.refuse_too_few();
  if (bits.sent - bits.left_out < kFewestWellMeasuredUi) bits.warnings.push_back(why.short_eye_warning());
  return bits;
}

std::optional<std::string> declared_modulation(const ami_node& ami) {
  std::optional<std::string> declared = reserved_value(ami, "Modulation");
  // A String value keeps its quotes.
  if (declared && declared->size() >= 2 && declared->front() == '"' && declared->back() == '"')
    declared = declared->substr(1, declared->size() - 2);
  return declared;
}

modulation modulation_of(const run_settings& options, const ami_node& ami, const std::string& ami_path) {
  if (options.eye.symbols) return *options.eye.symbols;
  std::optional<std::string> declared = declared_modulation(ami);
  if (!declared) return modulation::nrz;
  std::optional<modulation> known = parse_modulation(*declared);
  if (!known)
    throw host_error(exit_code::bad_input, "Modulation in '" + ami_path + "' is '" + *declared +
                                               "': tapline runs NRZ and PAM4 (or give --modulation)");
  return *known;
}

statistical_eye_settings link_eye_settings(const run_settings& options, modulation symbols) {
  statistical_eye_settings settings;
  settings.symbols = symbols;
  settings.rj_ui = options.eye.rj / options.link.bit_time;
  settings.dj_ui = options.eye.dj / options.link.bit_time;
  settings.ber = options.eye.ber;
  settings.threads = static_cast<unsigned>(std::max(0, options.link.threads));
  return settings;
}

std::vector<aggressor_pulse> placed_aggressors(const std::vector<std::vector<double>>& pulses,
                                               const std::vector<int>& shifts) {
  std::vector<aggressor_pulse> placed;
  for (std::size_t i = 0; i < pulses.size(); ++i) placed.push_back({pulses[i], shifts[i]});
  return placed;
}

namespace {

// Each --aggressor-phase to the nearest sample.
std::vector<int> given_shifts(const run_settings& options) {
  int a = options.link.samples_per_ui;
  std::vector<int> shifts;
  for (double phase : options.link.aggressor_phases)
    shifts.push_back(static_cast<int>(std::lround(phase * a)) % a);
  return shifts;
}

// "4.3 GB", "215 MB".
std::string byte_text(double bytes) {
  return bytes >= 1e9 ? printed("%.3g GB", bytes / 1e9) : printed("%.3g MB", bytes / 1e6);
}

// The options that size the eye's distributions: the phases of the UI and
// how far the jitter spreads them.
std::string options_to_lower(const run_settings& options) {
  std::vector<std::string> names{"--samples-per-ui"};
  if (options.eye.rj > 0.0) names.push_back("--rj");
  if (options.eye.dj > 0.0) names.push_back("--dj");
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
  return text;
}

}  // namespace

std::vector<int> aggressor_shifts(const run_settings& options, const path_pulse& victim,
                                  const std::vector<std::vector<double>>& pulses,
                                  const statistical_eye_settings& settings) {
  if (!options.link.aggressor_phases.empty()) return given_shifts(options);
  statistical_eye_settings each = settings;
  each.aggressors = placed_aggressors(pulses, std::vector<int>(pulses.size(), 0));
  return worst_aggressor_shifts(victim, each);
}

double link_eye_bytes(const run_settings& options, const path_pulse& victim,
                      const std::vector<std::vector<double>>& pulses, statistical_eye_settings settings,
                      bool placed_here) {
  bool given = !options.link.aggressor_phases.empty();
  settings.aggressors =
      placed_aggressors(pulses, given ? given_shifts(options) : std::vector<int>(pulses.size(), 0));
  return std::max(statistical_eye_bytes(victim, settings),
                  placed_here && !given ? worst_aggressor_bytes(victim, settings) : 0.0);
}

void check_eye_memory(const run_settings& options, std::initializer_list<double> estimates) {
  double largest = std::max(estimates);
  if (largest <= options.link.max_memory) return;
  throw host_error(exit_code::bad_command_line, "the statistical eye would take about " + byte_text(largest) +
                                                    ", more than --max-memory (" +
                                                    byte_text(options.link.max_memory) + "): lower " +
                                                    options_to_lower(options) + ", or raise --max-memory");
}

std::vector<aggressor_report> aggressor_reports(const run_settings& options, const std::vector<int>& shifts,
                                                const statistical_eye& eye) {
  std::vector<aggressor_report> reports;
  for (std::size_t i = 0; i < shifts.size(); ++i)
    reports.push_back({options.link.aggressors[i],
                       static_cast<double>(shifts[i]) / options.link.samples_per_ui,
                       options.link.aggressor_phases.empty(),
                       i < eye.peak_crosstalk_v.size() ? eye.peak_crosstalk_v[i] : 0.0});
  return reports;
}

}  // namespace tapline::host
