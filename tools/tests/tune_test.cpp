// tapline tune end to end on channels whose best taps are known, and the
// pieces it stands on: the tap layout, the least-squares starts as leaf
// values, the opening ratio it scores, the feedback poles, the tuned .ami
// and the warning about zero taps.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/host/analysis/opening_ratio.h"
#include "tools/host/base/number_text.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/pulse_through_model.h"
#include "tools/host/driving/tuning_leaves.h"
#include "tools/host/tuning/decimated_pulse.h"
#include "tools/host/tuning/feedback_stability.h"
#include "tools/host/tuning/gaussian_figure.h"
#include "tools/host/tuning/linear_path.h"
#include "tools/host/tuning/tap_layout.h"
#include "tools/tests/expect_error.h"
#include "tools/tests/program_folder.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;

constexpr double kBitTime = 100e-12;  // the default; one sample per UI makes the sample interval the same

class tune_program : public program_folder {
 protected:
  // An impulse file at one sample per UI for the pulse p: h = p / dt.
  std::string write_channel(const std::vector<double>& pulse) const {
    std::ofstream text(file("channel.txt"));
    char buffer[32];
    for (double p : pulse) text << format_exact(p / kBitTime, buffer) << '\n';
    return file("channel.txt").string();
  }
};

// The pulse that the taps fwd = (f0, 1 - f0 r, -r), bwd = (-s) equalise
// exactly: P(z) = (1 + s z^-1) / ((1 - r z^-1)(f0 + z^-1)), a main cursor
// with geometric pre-cursors (ratio -f0) and a geometric post-cursor tail
// (ratio r), whose first post-cursor the feedback tap cancels.
std::vector<double> exactly_equalised_pulse(double f0, double r, double s) {
  constexpr int kPre = 30, kPost = 60;
  std::vector<double> pulse(kPre + kPost + 1, 0.0);
  // (f0 + z^-1)^-1 = z / (1 + f0 z): u[-1 - k] = (-f0)^k, anti-causal.
  std::vector<double> tail(kPost + 1);  // (1 + s z^-1) / (1 - r z^-1)
  for (int n = 0; n <= kPost; ++n) tail[n] = (n == 0 ? 1.0 : (r + s) * std::pow(r, n - 1));
  for (int k = 0; k < kPre; ++k)
    for (int n = 0; n + (-1 - k) + kPre <= kPre + kPost && n <= kPost; ++n)
      pulse[n - 1 - k + kPre] += std::pow(-f0, k) * tail[n];
  return pulse;
}

nlohmann::json tuned_json(const program_result& result) {
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return nlohmann::json::parse(result.out);
}

// PAM4 scores the smallest of its three eyes, which the exact equaliser
// opens fully as it does the NRZ eye.
TEST_F(tune_program, finds_the_taps_that_equalise_a_channel_exactly) {
  constexpr double f0 = -0.2, r = 0.5, s = 0.3;
  std::string channel = write_channel(exactly_equalised_pulse(f0, r, s));
  for (const char* modulation : {"nrz", "pam4"}) {
    // The ratio ignores a common gain of the feed-forward taps: holding the
    // main tap leaves one best tap set.
    nlohmann::json out =
        tuned_json(run({"tune", "--channel", channel, "--samples-per-ui", "1", "--noise-rms", "0", "--fix",
                        "fwd.tap1=1.1", "--modulation", modulation, "--json"}));
    const nlohmann::json& taps = out.at("taps");
    struct expected_tap {
      const char* path;
      double value;
    };
    for (expected_tap tap : {expected_tap{"fwd.tap0", f0},
                             {"fwd.tap1", 1 - f0 * r},
                             {"fwd.tap2", -r},
                             {"bwd.tap1", -s},
                             {"bwd.tap2", 0.0},
                             {"bwd.tap3", 0.0},
                             {"bwd.tap4", 0.0},
                             {"bwd.tap5", 0.0}})
      EXPECT_NEAR(taps.at(tap.path).get<double>(), tap.value, 1e-3) << tap.path << " " << modulation;
    EXPECT_GT(out.at("tuned").at("eye_opening_ratio").get<double>(), 0.999) << modulation;
    EXPECT_GE(out.at("tuned").at("eye_opening_ratio").get<double>(),
              out.at("default").at("eye_opening_ratio").get<double>());
    for (auto& [path, value] : taps.items()) EXPECT_NE(value.get<double>(), 0.0) << path;
  }
}

TEST_F(tune_program, finds_the_same_taps_on_any_number_of_threads) {
  std::string channel = write_channel(exactly_equalised_pulse(-0.3, 0.6, 0.4));
  std::vector<std::string> tune = {"tune", "--channel", channel,    "--samples-per-ui",
                                   "1",    "--json",    "--threads"};
  auto taps_on = [&](const char* threads) {
    std::vector<std::string> arguments = tune;
    arguments.push_back(threads);
    return tuned_json(run(arguments)).at("taps").dump();
  };
  EXPECT_EQ(taps_on("1"), taps_on("5"));
}

TEST_F(tune_program, keeps_the_feedback_stable_where_the_exact_equaliser_is_not) {
  // The exact equaliser's feedback pole sits at -0.99, beyond the margin.
  std::string channel = write_channel(exactly_equalised_pulse(-0.2, 0.5, 0.99));
  nlohmann::json out = tuned_json(run({"tune", "--channel", channel, "--samples-per-ui", "1", "--noise-rms",
                                       "0", "--fix", "fwd.tap1=1.1", "--json"}));
  std::vector<double> feedback;
  for (int j = 1; j <= 5; ++j)
    feedback.push_back(out.at("taps").at("bwd.tap" + std::to_string(j)).get<double>());
  EXPECT_LT(feedback_root_radius(feedback), 0.98);
  EXPECT_TRUE(out.at("stable").get<bool>());
  EXPECT_GT(out.at("tuned").at("eye_opening_ratio").get<double>(), 0.0);
}

// A channel at 2 samples per UI whose samples half a UI from the peak are
// next to nothing (the main cursor there is -1e-9 V) with 1 mV of ISI
// around them, while the peak's own UI-spaced samples carry more ISI than
// main cursor: every phase is shut, the least shut being the one whose
// opening over its main cursor is about 2e6. With the feed-forward taps
// held at a plain delay, no tap set opens the eye.
TEST_F(tune_program, never_takes_a_main_cursor_of_next_to_nothing_for_an_open_eye) {
  constexpr int kSamples = 40, kPeak = 10;
  std::vector<double> pulse(kSamples, 0.0);
  const double peak_cursors[] = {0.6, 1.0, -0.9, -0.9, 0.2};  // UI apart, summing to 0
  for (int j = 0; j < 5; ++j) pulse[kPeak - 2 + 2 * j] = peak_cursors[j];
  // Summing to 0 as well, so that the impulse below ends.
  for (auto [offset, value] : {std::pair{-1, -1e-9}, {1, -1e-9}, {3, 1e-3}, {5, -1e-3}, {7, 2e-9}})
    pulse[kPeak + offset] += value;
  // pulse[m] = dt (h[m] + h[m - 1]): the impulse sample by sample.
  std::vector<double> h_dt(kSamples);
  for (int m = 0; m < kSamples; ++m) h_dt[m] = pulse[m] - (m > 0 ? h_dt[m - 1] : 0.0);
  std::ofstream text(file("channel.txt"));
  char buffer[32];
  for (double v : h_dt) text << format_exact(v / (kBitTime / 2), buffer) << '\n';
  text.close();
  // The link and the held taps, for tune and for sweep --tune.
  std::vector<std::string> link = {
      "--channel", file("channel.txt").string(), "--samples-per-ui", "2", "--noise-rms", "0", "--free",
      "bwd.tap5"};
  for (const char* held : {"fwd.tap0=1e-9", "fwd.tap1=1", "fwd.tap2=1e-9", "bwd.tap1=1e-9", "bwd.tap2=1e-9",
                           "bwd.tap3=1e-9", "bwd.tap4=1e-9"})
    link.insert(link.end(), {"--fix", held});
  std::vector<std::string> arguments = {"tune", "--write-ami", "tuned.ami", "--json"};
  arguments.insert(arguments.end(), link.begin(), link.end());
  program_result result = run(arguments);
  EXPECT_EQ(result.exit_code, 6) << result.err;
  nlohmann::json out = nlohmann::json::parse(result.out);
  EXPECT_FALSE(out.at("eye_open").get<bool>());
  EXPECT_LT(out.at("tuned").at("eye_opening_ratio").get<double>(), 0.0);
  const nlohmann::json& confirming = out.at("time_domain").at("statistical").at("after");
  EXPECT_LT(std::abs(confirming.at("main_cursor_v").get<double>()), 1e-6);  // the trap was there
  EXPECT_LT(confirming.at("eye_opening_ratio").get<double>(), 0.0);
  EXPECT_TRUE(out.at("written_ami").is_null());
  EXPECT_FALSE(fs::exists(file("tuned.ami")));
  link.insert(link.begin(), {"sweep", "--tune"});
  program_result sweep = run(link);
  EXPECT_EQ(sweep.exit_code, 7) << sweep.err;
  EXPECT_NE(sweep.out.find("failed: tune: no stable tap set opens the eye"), std::string::npos) << sweep.out;
}

// The exact equaliser wants fwd.tap2 = -0.5; a Range that stops at 0.1
// holds it there, and the report names it.
TEST_F(tune_program, names_the_taps_it_leaves_at_a_range_limit) {
  std::string channel = write_channel(exactly_equalised_pulse(-0.2, 0.5, 0.3));
  std::string ami = read_text(TAPLINE_AMI_FILE);
  const std::string wide = "(Range 0.33 -2.0 2.0)";
  ami.replace(ami.find(wide), wide.size(), "(Range 0.33 0.1 2.0)");
  std::ofstream(file("narrow.ami")) << ami;
  nlohmann::json out =
      tuned_json(run({"tune", "--channel", channel, "--samples-per-ui", "1", "--noise-rms", "0", "--fix",
                      "fwd.tap1=1.1", "--ami", file("narrow.ami").string(), "--statistical-only", "--json"}));
  EXPECT_EQ(out.at("at_range_limit"), nlohmann::json::array({"fwd.tap2"}));
  EXPECT_NEAR(out.at("taps").at("fwd.tap2").get<double>(), 0.1, 0.019);  // 1 % of the Range
  const std::string note =
      "fwd.tap2 is at the lower limit of its Range (within 1 %; 0.1 to 2): a wider Range might open the eye "
      "further";
  const nlohmann::json& notes = out.at("notes");
  EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << notes.dump();
}

// Each file's text with the values at the given offsets cut out.
std::string without_values(const std::string& text, const ami_node& root) {
  std::vector<std::pair<std::size_t, std::size_t>> cuts;  // offset, length
  const ami_node* model_specific = root.child("Model_Specific");
  for (const ami_node& branch : model_specific->children)
    for (const ami_node& leaf : branch.children) {
      for (const char* holder : {"Default", "Range"}) {
        const ami_node* entry = leaf.child(holder);
        bool holds_default =
            entry != nullptr && (std::string(holder) == "Default" || entry->values.size() == 3);
        if (holds_default) cuts.emplace_back(entry->value_offsets[0], entry->values[0].size());
      }
    }
  std::sort(cuts.rbegin(), cuts.rend());
  std::string rest = text;
  for (auto [offset, length] : cuts) rest.erase(offset, length);
  return rest;
}

// A tap's value as the tuned .ami and the parameter string write it.
std::string leaf_text(const nlohmann::json& out, const char* path) {
  char buffer[32];
  return std::string(format_exact(out.at("taps").at(path).get<double>(), buffer));
}

TEST_F(tune_program, writes_an_ami_whose_defaults_are_the_tuned_taps_and_nothing_else_changed) {
  nlohmann::json out = tuned_json(run({"tune", "--json", "--write-ami", "tuned.ami"}));
  std::string original = read_text(TAPLINE_AMI_FILE), tuned = read_text(file("tuned.ami"));
  ami_node before = read_ami_text(original, "original"), after = read_ami_text(tuned, "tuned");
  EXPECT_EQ(without_values(original, before), without_values(tuned, after));
  const ami_node* model_specific = after.child("Model_Specific");
  int leaves = 0;
  for (const ami_node& branch : model_specific->children)
    for (const ami_node& leaf : branch.children) {
      if (leaf.child("Default") == nullptr) continue;
      double value = out.at("taps").at(branch.name + "." + leaf.name).get<double>();
      EXPECT_EQ(read_double(leaf.child("Default")->values[0]), value);
      EXPECT_EQ(read_double(leaf.child("Range")->values[0]), value);
      ++leaves;
    }
  EXPECT_EQ(leaves, 8);
  program_result params = run({"params", "tuned.ami"});
  EXPECT_EQ(params.exit_code, 0);
  EXPECT_EQ(params.out,
            "(tapline_rx (fwd (tap0 " + leaf_text(out, "fwd.tap0") + ") (tap1 " + leaf_text(out, "fwd.tap1") +
                ") (tap2 " + leaf_text(out, "fwd.tap2") + ")) (bwd (tap1 " + leaf_text(out, "bwd.tap1") +
                ") (tap2 " + leaf_text(out, "bwd.tap2") + ") (tap3 " + leaf_text(out, "bwd.tap3") +
                ") (tap4 " + leaf_text(out, "bwd.tap4") + ") (tap5 " + leaf_text(out, "bwd.tap5") + ")))\n");
}

// The tap layout of a .ami whose Model_Specific holds these leaves, each
// "branch.name", in this order.
tap_layout layout_of_ami(const std::vector<std::string>& leaves) {
  std::string text = "(m (Model_Specific";
  for (const std::string& leaf : leaves) {
    std::size_t dot = leaf.find('.');
    text += " (" + leaf.substr(0, dot) + " (" + leaf.substr(dot + 1) +
            " (Usage In) (Type Float) (Range -1 1) (Default 0.5)))";
  }
  std::vector<std::string> paths;
  for (const tuning_leaf& leaf : tuning_leaves(read_ami_text(text + "))", "test.ami"), "test.ami", {}, {}))
    paths.push_back(leaf.path);
  return layout_of(paths);
}

// Every number tune reads from a float leaf: the Range's bounds and the
// default, in the new and the legacy form.
TEST(tuning_leaves, refuse_a_value_that_is_not_a_finite_number_naming_its_line) {
  struct leaf_case {
    const char* entries;
    const char* value;
  };
  for (const leaf_case& c : {leaf_case{"(Range nan 1) (Default 0.5)", "nan"},
                             {"(Range -1 inf) (Default 0.5)", "inf"},
                             {"(Range -1 1) (Default abc)", "abc"},
                             {"(Range -1 1) (Default 1e400)", "1e400"},
                             {"(Range -inf -1 1)", "-inf"},
                             {"(Range 0 -1 x)", "x"},
                             {"(Range 0 -1 1) (Default nan)", "nan"}}) {
    std::string text =
        "(m (Model_Specific\n (fwd\n  (tap0 (Usage In) (Type Float)\n   " + std::string(c.entries) + "))))";
    expect_error(
        [&] { tuning_leaves(read_ami_text(text, "t.ami"), "t.ami", {}, {}); }, exit_code::bad_input,
        "t.ami:4: parameter 'fwd.tap0' has '" + std::string(c.value) + "' where a finite number belongs");
  }
}

TEST(tap_layout, orders_the_taps_by_delay_and_is_complete_only_without_gaps) {
  struct layout_case {
    std::vector<std::string> leaves;
    std::vector<int> fwd, bwd;
    bool complete;
  };
  for (const layout_case& c : std::vector<layout_case>{
           {{"fwd.tap0", "fwd.tap1", "fwd.tap2", "bwd.tap1", "bwd.tap2"}, {0, 1, 2}, {3, 4}, true},
           {{"bwd.tap2", "bwd.tap1", "ctle.gain", "fwd.tap1", "fwd.tap0"}, {4, 3}, {1, 0}, true},
           {{"fwd.tap0", "fwd.tap1"}, {0, 1}, {}, true},
           {{"fwd.tap0", "fwd.tap2", "bwd.tap1"}, {0, 1}, {2}, false},  // no fwd.tap1
           {{"fwd.tap1", "fwd.tap2"}, {0, 1}, {}, false},               // no fwd.tap0
           {{"fwd.tap0", "bwd.tap0", "bwd.tap1"}, {0}, {1, 2}, false},  // feedback starts one UI late
           {{"bwd.tap1", "bwd.tap2"}, {}, {0, 1}, false},               // no feed-forward taps
           {{"fwd.tapx", "fwd.tap65", "fwd.0"}, {}, {}, false},
       }) {
    tap_layout layout = layout_of_ami(c.leaves);
    std::string leaves = testing::PrintToString(c.leaves);
    EXPECT_EQ(layout.fwd, c.fwd) << leaves;
    EXPECT_EQ(layout.bwd, c.bwd) << leaves;
    EXPECT_EQ(layout.complete, c.complete) << leaves;
  }
}

TEST(tap_layout, reads_a_delay_from_tap_names_up_to_64) {
  struct delay_case {
    const char* name;
    std::optional<int> delay;
  };
  for (const delay_case& c : {delay_case{"tap0", 0},
                              {"tap12", 12},
                              {"tap64", 64},
                              {"tap65", std::nullopt},
                              {"tap-1", std::nullopt},
                              {"tap", std::nullopt},
                              {"tap1x", std::nullopt},
                              {"gain1", std::nullopt}})
    EXPECT_EQ(tap_delay(c.name), c.delay) << c.name;
}

// Leaves fwd.tap0 [-1.5, 1], fwd.tap1 [-2, 2], bwd.tap1 [-1, 1], a free
// gain [0, 1] at 0.25 and a held one at 0.3: the feed-forward taps scale
// together until the one furthest beyond its Range meets it, the feedback
// taps shrink by 0.9 until their pole lies inside 0.9.
TEST(tap_layout, fits_a_least_squares_tap_set_into_the_ranges_and_the_pole_margin) {
  tap_layout layout{{0, 1}, {2}, true};
  std::vector<leaf_range> leaves{{0.0, -1.5, 1.0, true},
                                 {1.0, -2.0, 2.0, true},
                                 {0.0, -1.0, 1.0, true},
                                 {0.25, 0.0, 1.0, true},
                                 {0.3, 0.0, 1.0, false}};
  struct fit_case {
    equalizer_taps taps;
    std::vector<double> values;
  };
  for (const fit_case& c : std::vector<fit_case>{
           {{{-0.5, 4.0}, {0.95}}, {-0.25, 2.0, 0.95 * 0.9, 0.25, 0.3}},         // fwd.tap1 too high
           {{{-3.0, 1.0}, {-0.5}}, {-1.5, 0.5, -0.5, 0.25, 0.3}},                // fwd.tap0 too low
           {{{0.5, 1.5}, {1.2}}, {0.5, 1.5, 1.2 * 0.9 * 0.9 * 0.9, 0.25, 0.3}},  // inside; an unstable pole
       }) {
    std::vector<double> values = leaf_values_of(c.taps, layout, leaves);
    ASSERT_EQ(values.size(), c.values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], c.values[i]) << i;
  }
}

// An eye whose openings per phase are given, at A = 0.5 V and c0 = 0.4 V.
statistical_eye eye_with_openings(std::vector<double> opening_v) {
  statistical_eye eye;
  eye.amplitude = 0.5;
  eye.main_cursor_v = 0.4;
  eye.opening_v = std::move(opening_v);
  return eye;
}

TEST(opening_ratio, is_the_widest_opening_over_the_level_spacing) {
  EXPECT_DOUBLE_EQ(level_spacing(eye_with_openings({})), 0.4);
  EXPECT_DOUBLE_EQ(opening_ratio(eye_with_openings({0.1, 0.3, 0.2}), 1.0), 0.75);
  EXPECT_DOUBLE_EQ(opening_ratio(eye_with_openings({-0.2, -0.1, -0.3}), 1.0), -0.25);  // shut
}

// A main cursor that is not positive, or below 1 % of the channel's own
// pulse peak, would turn a shut eye's opening into a huge ratio: such an
// eye scores as shut, its opening over the spacing of a 1 % main cursor
// (2 * 0.5 V * 0.01 * 2 V = 0.02 V here), less 1.
TEST(opening_ratio, scores_an_eye_whose_main_cursor_is_next_to_nothing_as_shut) {
  struct degenerate_case {
    double main_cursor_v;
    double opening_v;
    double ratio;
  };
  for (degenerate_case c : {degenerate_case{-9.2e-9, -1e-3, -1.05},
                            {0.0, -1e-3, -1.05},
                            {1e-3, -1e-3, -1.05},
                            {1e-3, 5e-4, -1.0},  // open, but at a gain no receiver could use
                            {-0.4, 0.1, -1.0}}) {
    statistical_eye eye = eye_with_openings({c.opening_v});
    eye.main_cursor_v = c.main_cursor_v;
    EXPECT_DOUBLE_EQ(opening_ratio(eye, -2.0), c.ratio) << c.main_cursor_v << " " << c.opening_v;
    EXPECT_FALSE(is_open(opening_ratio(eye, 2.0)));
  }
  statistical_eye just_enough = eye_with_openings({1e-3});
  just_enough.main_cursor_v = 0.02;
  EXPECT_DOUBLE_EQ(opening_ratio(just_enough, 2.0), 1e-3 / 0.02);
}

// PAM4's levels are 2A c0 / 3 apart; its ratio is that of its smallest eye,
// the smallest of the three eyes' widest openings.
TEST(opening_ratio, of_pam4_is_its_smallest_eye_over_a_third_of_the_spacing) {
  statistical_eye pam4 = eye_with_openings({0.0});
  pam4.symbols = modulation::pam4;
  for (std::vector<double> opening : {std::vector<double>{0.02, 0.04}, {0.03, 0.01}, {0.05, 0.02}}) {
    pam4.eyes.push_back(eye_with_openings(opening));
    pam4.eyes.back().symbols = modulation::pam4;
  }
  EXPECT_DOUBLE_EQ(level_spacing(pam4), 0.4 / 3.0);
  EXPECT_DOUBLE_EQ(opening_ratio(pam4, 1.0), 0.03 / (0.4 / 3.0));
  EXPECT_DOUBLE_EQ(opening_ratio(pam4.eyes[0], 1.0), 0.04 / (0.4 / 3.0));
}

// The tuned .ami keeps the source's Modulation: a note, the last one, says
// so when the taps were tuned for another.
TEST_F(tune_program, notes_a_written_ami_that_keeps_another_modulation) {
  std::string channel = write_channel(exactly_equalised_pulse(-0.2, 0.5, 0.3));
  const std::string kept_nrz =
      "tuned.ami keeps Modulation NRZ of " + std::string(TAPLINE_AMI_FILE) +
      ", but the taps were tuned for PAM4: start from models/tapline_rx_pam4.ami instead";
  for (const char* modulation : {"nrz", "pam4"}) {
    nlohmann::json out = tuned_json(
        run({"tune", "--channel", channel, "--samples-per-ui", "1", "--ami", TAPLINE_AMI_FILE, "--modulation",
             modulation, "--statistical-only", "--write-ami", "tuned.ami", "--json"}));
    EXPECT_EQ(out.at("written_ami"), "tuned.ami");
    EXPECT_TRUE(fs::exists(file("tuned.ami")));
    const nlohmann::json& notes = out.at("notes");
    bool noted = !notes.empty() && notes.back() == kept_nrz;
    EXPECT_EQ(noted, std::string(modulation) == "pam4") << notes.dump();
    fs::remove(file("tuned.ami"));
  }
}

TEST(gaussian_figure, finds_the_q_of_a_ber) {
  EXPECT_NEAR(q_of_ber(1e-12), 7.034484, 1e-6);
  EXPECT_NEAR(q_of_ber(0.25), 0.674490, 1e-6);
}

// One phase, A = 0.5 V. The worst case of log2(1 / BER) cursors counts in
// full, the rest and the noise as a Gaussian of Q sigma.
TEST(gaussian_figure, counts_the_largest_cursors_in_full_and_the_rest_as_gaussian) {
  struct figure_case {
    std::vector<double> sequence;
    equalizer_taps taps;
    double noise_rms, ber, ratio;
  };
  const double q = q_of_ber(0.25);
  for (const figure_case& c : std::vector<figure_case>{
           // c0 = 1, one cursor of 0.1 in full, 10 mV of noise: 0.9 - 2 Q 0.01 / (2 A).
           {{0.0, 1.0, 0.1}, {{1.0}, {}}, 0.01, 1e-12, 0.9 - q_of_ber(1e-12) * 0.01 / 0.5},
           // The feedback makes cursors 0.5^k: two in full (BER 1/4), the rest sum 1/48 in squares.
           {{1.0}, {{1.0}, {0.5}}, 0.0, 0.25, 0.25 - q * std::sqrt(1.0 / 48.0)},
           // The feed-forward taps delay and scale alike: the ratio stays.
           {{0.0, 1.0, 0.1}, {{0.0, 2.0}, {}}, 0.0, 1e-12, 0.9},
           // A cursor three times the main one shuts the eye far below -1: (1 - 3) / 1.
           {{-3.0, 1.0}, {{1.0}, {}}, 0.0, 1e-12, -2.0},
       }) {
    phase_sequences link{{c.sequence}, {}};
    gaussian_conditions conditions{0.5, c.noise_rms, c.ber, modulation::nrz};
    EXPECT_NEAR(gaussian_opening_ratio(link, c.taps, conditions), c.ratio, 1e-9) << c.ber;
  }
}

// The search judges tap sets on the linear path instead of the model: it
// must give the model's samples bit for bit, at any samples per UI.
TEST(linear_path, gives_the_models_own_samples) {
  ami_library model(TAPLINE_MODEL);
  ami_node ami = read_ami_text(read_text(TAPLINE_AMI_FILE), TAPLINE_AMI_FILE);
  std::vector<tuning_leaf> leaves = tuning_leaves(ami, TAPLINE_AMI_FILE, {}, {});
  std::vector<std::string> paths;
  for (const tuning_leaf& leaf : leaves) paths.push_back(leaf.path);
  tap_layout layout = layout_of(paths);
  simulation_setup discarded;
  discarded.model_output_discarded = true;
  console_diversion quiet(discarded);
  for (int samples_per_ui : {1, 4, 32}) {
    std::vector<double> pulse;
    for (int n = 0; n < 40 * samples_per_ui; ++n) pulse.push_back(std::sin(0.37 * n) * std::exp(-0.01 * n));
    for (const std::vector<double>& values : std::vector<std::vector<double>>{
             {-0.17, 1.4, 0.33, -0.73, -0.29, -0.07, -0.07, -0.05},
             {0.123456789, -2.5, 1e-9, 0.61, -0.2, 0.05, 1e-9, 0.013},
         }) {
      simulation_setup setup = discarded;
      setup.impulse = {1.0};
      setup.sample_interval = 1e-12;
      setup.bit_time = samples_per_ui * 1e-12;
      setup.parameters = build_parameter_string(ami, leaf_choices(leaves, values), TAPLINE_AMI_FILE);
      std::vector<double> wave = pulse;
      wave.resize(pulse.size() + 16 * samples_per_ui, 0.0);
      EXPECT_EQ(linearly_equalized(wave, samples_per_ui, taps_of(layout, values)),
                equalized_pulse(model, setup, pulse, 16 * samples_per_ui))
          << samples_per_ui;
    }
  }
}

// 4 samples per UI kept at 2 phases: the victim's peak (sample 2) keeps
// samples 0, 2, 4, ...; an aggressor 3 samples late meets victim sample n at
// its own sample n - 3, so kept sample 4 (the third) meets aggressor sample 1.
TEST(decimated_aggressor, meets_the_victim_at_the_kept_instants_exactly) {
  std::vector<double> victim{0, 1, 5, 2, 0, 0, 0, 0};
  std::vector<double> aggressor{10, 11, 12, 13, 14, 15, 16, 17};
  aggressor_pulse kept = decimated_aggressor(victim, aggressor, 3, 4, 2);
  EXPECT_EQ(kept.shift, 1);
  EXPECT_EQ(kept.samples, (std::vector<double>{0, 11, 13, 15, 17}));
  EXPECT_EQ(kept.samples[2 - kept.shift], aggressor[4 - 3]);
  aggressor_pulse whole = decimated_aggressor(victim, aggressor, 3, 4, 4);  // nothing decimated
  EXPECT_EQ(whole.shift, 3);
  EXPECT_EQ(whole.samples, aggressor);
}

TEST(feedback_root_radius, is_the_largest_pole_magnitude) {
  struct pole_case {
    std::vector<double> taps;
    double radius;
  };
  for (const pole_case& c : std::vector<pole_case>{{{}, 0.0},
                                                   {{0.5}, 0.5},
                                                   {{-0.5, 0.0, 0.0}, 0.5},
                                                   {{1.5, -0.56}, 0.8},  // (z - 0.7)(z - 0.8)
                                                   {{0.0, -0.81}, 0.9},  // z^2 + 0.81: a complex pair
                                                   {{0.3, 0.7}, 1.0}})   // (z - 1)(z + 0.7)
    EXPECT_NEAR(feedback_root_radius(c.taps), c.radius, 1e-12);
}

TEST_F(tune_program, warns_about_a_zero_tap_on_any_command) {
  struct warning_case {
    const char* value;
    bool warned;
  };
  for (warning_case c :
       {warning_case{"0", true}, {"0.0", true}, {"-0e5", true}, {"1e-9", false}, {"0.5", false}}) {
    program_result result = run({"params", TAPLINE_AMI_FILE, "--set", std::string("fwd.tap1=") + c.value});
    EXPECT_EQ(result.exit_code, 0);
    std::string warning =
        "tapline: warning: --set fwd.tap1=" + std::string(c.value) +
        ": the model drops zero taps, so every later tap moves one UI earlier; use a tiny value "
        "such as 1e-9\n";
    EXPECT_EQ(result.err, c.warned ? warning : "") << c.value;
  }
}

TEST_F(tune_program, rejects_what_it_cannot_tune) {
  std::string channel = write_channel(exactly_equalised_pulse(-0.2, 0.5, 0.3));
  std::ofstream(file("no_floats.ami"))
      << "(m (Model_Specific (gain (Usage In) (Type Integer) (Range 1 0 4))))";
  std::ofstream(file("inverted.ami"))
      << "(m (Model_Specific (fwd (tap0 (Usage In) (Type Float) (Range 2 -2) (Default 1)))))";
  std::ofstream(file("nan.ami"))
      << "(m (Model_Specific (fwd (tap0 (Usage In) (Type Float) (Range -2 2) (Default nan)))))";
  struct bad_case {
    std::vector<std::string> arguments;
    int exit_code;
    const char* message;
  };
  std::vector<std::string> quick = {"tune", "--channel", channel, "--samples-per-ui", "1"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> arguments = quick;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  };
  for (const bad_case& c : std::vector<bad_case>{
           {with({"--ami", "no_floats.ami"}), 3, "nothing to tune"},
           {with({"--ami", "inverted.ami"}), 3, "min exceeds its max"},
           {with({"--ami", "nan.ami"}), 3,
            "nan.ami:1: parameter 'fwd.tap0' has 'nan' where a finite number belongs"},
           {with({"--fix", "fwd.tap9=1"}), 2, "--fix fwd.tap9: no Model_Specific float parameter"},
           {with({"--free", "gain"}), 2, "--free gain: no Model_Specific float parameter"},
           {with({"--fix", "fwd.tap1=9"}), 2, "not a number from -4 to 4"},
           {with({"--noise-rms", "0.5"}), 6, ""},
       }) {
    program_result result = run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.message << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    if (c.exit_code == 6) {
      EXPECT_NE(result.out.find("No stable tap set opens the eye"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tapline::host
