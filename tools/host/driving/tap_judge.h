#pragma once

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/analysis/statistical_eye.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/driving/tuning_leaves.h"
#include "tools/host/report/tune_report.h"
#include "tools/host/signals/channel_response.h"
#include "tools/host/tuning/cursor_equalizer.h"
#include "tools/host/tuning/tap_layout.h"

namespace tapline::host {

class channel_cache;

// The score of a tap set the judge rejects.
inline constexpr double kNoScore = -std::numeric_limits<double>::infinity();

// The link tune judges tap sets on, read once: the .ami and its float
// leaves, the channel's pulse and each aggressor's, on one time grid.
struct tuning_link {
  run_settings options;
  std::string model_path;
  std::string ami_path;
  ami_node ami;
  std::vector<parameter_choice> passed;  // the --set choices of other parameters, handed on as given
  std::vector<tuning_leaf> leaves;
  std::vector<double> defaults;  // per leaf: its default, or the value it is held at
  tap_layout layout;
  modulation symbols = modulation::nrz;
  double noise_rms = 0.0;  // volts at the model's input
  std::string channel;
  std::vector<std::string> notes;     // the channel's and the aggressors'
  std::vector<std::string> warnings;  // the channel's and the aggressors'
  pulse_response channel_pulse;
  std::vector<std::vector<double>> crosstalk_pulses;  // each aggressor's, through the channel
  simulation_setup setup;  // the channel's impulse and time grid; each tap set brings its parameters
};

// Reads the .ami (a --set of a float leaf holds it, as --fix does), the
// channel and its aggressors (from the cache when one is given, see
// load_lanes). Throws host_error as the readers do, and (bad command line)
// when --fix and --free leave nothing to tune.
tuning_link load_tuning_link(const run_settings& options, const tune_settings& tune,
                             channel_cache* cache = nullptr);

// Each leaf's value and Range as the tap maths sees them.
std::vector<leaf_range> ranges_of(const tuning_link& link);

// Where tune's searches begin: the defaults and, for a symbol-spaced
// equaliser, the textbook recipe and least-squares solutions for a few
// noise weights (the landscape has several optima), as leaf values.
struct search_starts {
  std::vector<std::vector<double>> list;
  std::optional<std::vector<double>> textbook;  // list[1] when there is one
};
search_starts search_starts_of(const tuning_link& link, const std::vector<leaf_range>& ranges);

// The --set choices that give the model these leaf values, after the passed ones.
std::vector<parameter_choice> choices_for(const tuning_link& link, const std::vector<double>& values);

// How a tap set's eye is computed: the search's cheap ones or, as given
// here, the full statistical eye.
struct eye_quality {
  int bins = 4096;  // per swing
  int phases = 0;   // per UI; 0: every sample of the UI
};

struct judged_taps {
  double score = kNoScore;  // the opening ratio; kNoScore for a rejected tap set
  tap_set_eye eye;
  std::vector<double> pulse;  // the equalised pulse
};

// Tap sets through the model on one link: the equalised pulse, its
// statistical eye with the link's noise, jitter and crosstalk, and the
// opening ratio as the score. The aggressors stay, for every tap set, at the
// phases that close the default taps' eye the most (or the given ones).
class tap_judge {
 public:
  tap_judge(const tuning_link& link, const ami_library& model);

  // A tap set whose feedback poles leave the margin, or whose pulse does not
  // decay or has no positive peak, is rejected. Throws host_error when the
  // model refuses the tap set.
  judged_taps judge(const std::vector<double>& values, const eye_quality& quality,
                    unsigned eye_threads) const;
  // The search's score: kNoScore also for a tap set the model refuses.
  double score(const std::vector<double>& values, const eye_quality& quality) const;
  // The equalised output of a long PRBS run never exceeds the bound of the
  // equalised pulse, A * the largest sum of |p| one UI apart, that any
  // stable linear path keeps.
  bool output_stays_bounded(const std::vector<double>& values, const std::vector<double>& pulse) const;
  // Each aggressor's symbol phase, in samples; empty without aggressors.
  const std::vector<int>& held_shifts() const { return shifts_; }

 private:
  simulation_setup setup_for(const std::vector<double>& values) const;
  std::size_t tail_samples(double radius) const;
  // Where a tap set's pulses go: through the model with this setup or, when
  // `linear` holds the taps, through the model's own arithmetic without a
  // call (the search's eyes of a link whose every leaf is a tap of a
  // symbol-spaced equaliser and no other parameter is set).
  struct tap_path {
    simulation_setup setup;
    std::optional<equalizer_taps> linear;
  };
  tap_path path_for(const std::vector<double>& values, const eye_quality& quality) const;
  std::vector<double> equalized(const tap_path& path, const std::vector<double>& pulse,
                                std::size_t tail) const;
  std::vector<std::vector<double>> equalized_crosstalk(const tap_path& path, std::size_t tail) const;
  statistical_eye_settings eye_settings(const tap_path& path, std::size_t tail, const eye_quality& quality,
                                        unsigned eye_threads) const;
  int phases_judged(const eye_quality& quality) const;
  // The default taps' equalised pulse, crosstalk and eye settings, at full quality.
  struct default_eye {
    path_pulse victim;
    std::vector<std::vector<double>> crosstalk;
    statistical_eye_settings settings;
  };
  default_eye default_taps_eye() const;

  const tuning_link& link_;
  const ami_library& model_;
  std::vector<int> shifts_;
  bool taps_alone_ = false;  // every leaf a tap, nothing else set: the linear path may stand for the model
};

}  // namespace tapline::host
