// tapline tune against a broad reference search over the same taps and
// Ranges, on the shipped channels at 25.78 Gb/s and 53.125 Gb/s and on two
// channels made here: a long lossy line and a reflective one. The
// reference is a plain multi-start search with no cheap figure: the eight
// analytic starts tune uses and 48 drawn over the Ranges (other draws than tune's), each climbed by the
// pattern search on cheap statistical eyes, the best four refined on finer
// eyes (1024 bins per eye, as tune's), every finalist judged by the full eye as tune judges its own.
// Prints a Markdown table: the default, textbook, reference and tuned
// opening ratios (full eye), and the seconds each search took.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/tap_judge.h"
#include "tools/host/driving/tune_run.h"
#include "tools/host/tuning/cursor_equalizer.h"
#include "tools/host/tuning/tap_layout.h"
#include "tools/host/tuning/tap_search.h"

namespace {

using namespace tapline::host;
namespace fs = std::filesystem;

constexpr int kDrawnStarts = 48;
constexpr std::uint64_t kDrawnSeed = 2026;  // not tune's own
constexpr std::size_t kRefined = 4;
constexpr double kPi = 3.14159265358979323846;

// A 2-port of a line with |S21| = -(a sqrt(f) + b f) dB and a delay, and
// with `reflection` at both ends of a section `echo_s` long: the wave
// bounces between them (S21 = T^2 L / (1 - G^2 L^2 e^{-2jw echo})).
void write_line(const fs::path& path, double loss_db_at, double at_hz, double reflection, double echo_s) {
  std::ofstream out(path);
  out << "# GHz S RI R 50\n";
  const double a = 0.35 * loss_db_at / std::sqrt(at_hz), b = 0.65 * loss_db_at / at_hz;
  for (int i = 1; i <= 12000; ++i) {
    double f = i * 5e6;
    double magnitude = std::pow(10.0, -(a * std::sqrt(f) + b * f) / 20.0);
    std::complex<double> line = std::polar(magnitude, -2.0 * kPi * f * 2e-9);
    std::complex<double> bounce = std::polar(reflection * reflection, -4.0 * kPi * f * echo_s);
    std::complex<double> s21 = (1.0 - reflection * reflection) * line / (1.0 - bounce);
    char row[160];
    std::snprintf(row, sizeof row, "%.6f 0 0 %.12g %.12g %.12g %.12g 0 0\n", f / 1e9, s21.real(), s21.imag(),
                  s21.real(), s21.imag());
    out << row;
  }
}

struct reference_case {
  std::string name;
  std::string channel;
  double bit_time;
  std::vector<std::string> aggressors;
  std::string ami = TAPLINE_AMI;
};

run_settings settings_of(const reference_case& c) {
  run_settings options;
  options.link.model_path = TAPLINE_MODEL;
  options.link.ami_path = c.ami;
  options.link.channel_path = c.channel;
  options.link.bit_time = c.bit_time;
  options.link.aggressors = c.aggressors;
  options.link.threads = 0;
  options.stimulus.time_domain = false;  // the statistical eyes alone are compared
  options.outputs.json = true;
  return options;
}

// The reference's best full-eye opening ratio (stable, bounded tap sets only).
double reference_ratio(const tuning_link& link, const tap_judge& judge) {
  std::vector<leaf_range> ranges = ranges_of(link);
  std::vector<std::vector<double>> starts = search_starts_of(link, ranges).list;
  for (auto& start : drawn_tap_sets(link.layout, ranges, kDrawnStarts, kDrawnSeed))
    starts.push_back(std::move(start));
  search_box box;
  std::vector<int> free;
  for (int i = 0; i < static_cast<int>(ranges.size()); ++i)
    if (ranges[i].free) {
      free.push_back(i);
      box.lower.push_back(ranges[i].lower);
      box.upper.push_back(ranges[i].upper);
    }
  auto values_at = [&](const search_point& p) {
    std::vector<double> values = link.defaults;
    for (std::size_t i = 0; i < free.size(); ++i) values[free[i]] = p[i];
    return values;
  };
  auto objective = [&](eye_quality quality) -> batch_objective {
    return [&, quality](const std::vector<search_point>& points) {
      return values_in_parallel(points, 0,
                                [&](const search_point& p) { return judge.score(values_at(p), quality); });
    };
  };
  std::vector<search_result> first;
  for (const auto& start : starts) {
    search_point p;
    for (int leaf : free) p.push_back(start[leaf]);
    double value = objective({256, 8})({p})[0];
    first.push_back(pattern_search(objective({256, 8}), box, p, value, {0.1, 0.01, 3000}));
  }
  std::stable_sort(first.begin(), first.end(),
                   [](const auto& a, const auto& b) { return a.value > b.value; });
  double best = kNoScore;
  for (std::size_t i = 0; i < first.size() && i < kRefined; ++i) {
    const eye_quality fine{1024 * eye_count(link.symbols), 8};
    double value = objective(fine)({first[i].best})[0];
    search_result refined = pattern_search(objective(fine), box, first[i].best, value, {0.01, 1e-4, 3000});
    std::vector<double> values = values_at(refined.best);
    judged_taps judged = judge.judge(values, {}, 0);
    if (judged.score > best && judge.output_stays_bounded(values, judged.pulse)) best = judged.score;
  }
  return best;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table's row of one case. The model's console lines go nowhere while
// the searches run (that diversion takes the process's standard output).
std::string compared(const reference_case& c) {
  run_settings options = settings_of(c);
  simulation_setup discarded;
  discarded.model_output_discarded = true;
  console_diversion quiet(discarded);
  auto started = std::chrono::steady_clock::now();
  tune_report tuned = run_tune(options, {}, [](std::int64_t, std::int64_t) {});
  double tune_seconds = seconds_since(started);
  tuning_link link = load_tuning_link(options, {});
  ami_library model(link.model_path);
  tap_judge judge(link, model);
  started = std::chrono::steady_clock::now();
  double reference = reference_ratio(link, judge);
  double reference_seconds = seconds_since(started);
  double ratio = tuned.tuned_eye.eye_opening_ratio;
  char row[512];
  std::snprintf(row, sizeof row, "| %s | %.4f | %.4f | %.4f | %.4f | %.3f | %.1f | %.1f |", c.name.c_str(),
                tuned.default_eye.eye_opening_ratio,
                tuned.textbook_eye ? tuned.textbook_eye->eye_opening_ratio : NAN, reference, ratio,
                ratio / reference, tune_seconds, reference_seconds);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path made = fs::temp_directory_path() / "tapline_tune_reference";
  fs::create_directories(made);
  write_line(made / "long_lossy.s2p", 28.0, 12.890625e9, 0.0, 0.0);
  write_line(made / "reflective.s2p", 12.0, 26.5625e9, 0.35, 90e-12);
  const std::string channels = TAPLINE_CHANNELS_DIR;
  const std::string cable = channels + "/CA_19p75dB_thru.s4p",
                    backplane = channels + "/DPO_4in_Meg7_THRU.s4p";
  const double nrz25 = 38.787878e-12, gbd53 = 18.823529e-12;
  std::vector<reference_case> cases{
      {"CA_19p75dB cable, 25.78 Gb/s", cable, nrz25, {}},
      {"CA_19p75dB cable, 53.125 Gb/s", cable, gbd53, {}},
      {"DPO_4in backplane, 25.78 Gb/s", backplane, nrz25, {}},
      {"DPO_4in backplane, 53.125 Gb/s", backplane, gbd53, {}},
      {"long lossy line (28 dB), 25.78 Gb/s", (made / "long_lossy.s2p").string(), nrz25, {}},
      {"reflective line, 53.125 Gb/s", (made / "reflective.s2p").string(), gbd53, {}},
      {"CA_19p75dB cable, PAM4 53.125 GBd, FEXT + NEXT",
       cable,
       gbd53,
       {channels + "/CA_19p75dB_fext1.s4p", channels + "/CA_19p75dB_next1.s4p"},
       TAPLINE_PAM4_AMI},
  };
  std::printf(
      "| channel | default | textbook | reference | tuned | tuned / reference | tune (s) | reference (s) "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  // A word of the channel's name as the argument runs only the cases that name it.
  for (const reference_case& c : cases)
    if (argc < 2 || c.name.find(argv[1]) != std::string::npos) std::printf("%s\n", compared(c).c_str());
  return 0;
}
