// Every figure that channel, run --statistical-only, tune and sweep print as
// JSON for a few examples on the shipped channels, held to the figures the
// program printed before: the guard that speed work on the statistical eye,
// the model's run and the sweep changes no figure. Each number of the JSON
// (but the timing, the threads and the machine's paths) is compared as
// printed: a scalar by its value, an array of numbers (contours, bathtubs,
// maps) by its length and a digest of its values' bits, so that the fixture
// stays small. Re-capture (copy the file the failure names over
// tools/tests/shipped_figures.json) only when a figure changes on purpose.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tests/program_folder.h"

namespace tapline::host {
namespace {

using json = nlohmann::ordered_json;

const std::string kChannels = TAPLINE_CHANNELS_DIR;
const std::string kBackplane = kChannels + "/DPO_4in_Meg7_THRU.s4p";
const std::string kBackplaneFext = kChannels + "/DPO_4in_Meg7_FENG89.s4p";
const std::string kCable = kChannels + "/CA_19p75dB_thru.s4p";
const std::string kCableFext = kChannels + "/CA_19p75dB_fext1.s4p";
const std::string kCableNext = kChannels + "/CA_19p75dB_next1.s4p";

struct example {
  std::string name;
  std::vector<std::string> arguments;
  std::string json_lines;  // sweep: the file of its rows, else empty (the JSON is on stdout)
};

const std::vector<example>& examples() {
  static const std::vector<example> list = {
      {"channel_cable_53g_noise",
       {"channel", kCable, "--bit-time", "18.823529e-12", "--noise-rms", "2e-3", "--json"},
       ""},
      {"channel_cable_pam4_rj_fext_next",
       {"channel", kCable, "--bit-time", "18.823529e-12", "--aggressor", kCableFext, "--aggressor",
        kCableNext, "--modulation", "pam4", "--rj", "0.188e-12", "--ber", "1e-6", "--noise-rms", "1e-3",
        "--json"},
       ""},
      {"run_backplane_nrz_noise",
       {"run", "--channel", kBackplane, "--bit-time", "38.787878e-12", "--noise-rms", "2e-3",
        "--statistical-only", "--json"},
       ""},
      {"run_backplane_pam4_jitter_fext",
       {"run", "--channel", kBackplane, "--bit-time", "18.823529e-12", "--aggressor", kBackplaneFext,
        "--modulation", "pam4", "--dj", "0.3e-12", "--rj", "0.1e-12", "--ber", "1e-6", "--statistical-only",
        "--json"},
       ""},
      {"run_cable_noiseless",
       {"run", "--channel", kCable, "--bit-time", "18.823529e-12", "--noise-rms", "0", "--ber", "1e-15",
        "--statistical-only", "--json"},
       ""},
      {"tune_backplane_two_taps",
       {"tune", "--channel", kBackplane, "--bit-time", "18.82353e-12", "--free", "fwd.tap1", "--free",
        "bwd.tap1", "--statistical-only", "--json"},
       ""},
      {"tune_backplane_pam4_rj_fext",
       {"tune", "--channel", kBackplane, "--aggressor", kBackplaneFext, "--ami",
        std::string(TAPLINE_PAM4_AMI_FILE), "--bit-time", "18.823529e-12", "--rj", "0.188e-12", "--ber",
        "1e-6", "--free", "fwd.tap1", "--threads", "2", "--statistical-only", "--json"},
       ""},
      {"sweep_backplane_and_cable",
       {"sweep", "--channel", kBackplane, "--channel", kCable, "--bit-time", "38.787878e-12", "--noise-rms",
        "2e-3", "--jobs", "2", "--json-lines", "cases.jsonl"},
       "cases.jsonl"},
  };
  return list;
}

// Numbers that depend on the machine or the moment, not on the figures.
bool machine_dependent(const std::string& key) {
  static const std::set<std::string> keys = {"seconds", "threads", "jobs"};
  return keys.count(key) > 0;
}

bool numbers_only(const json& array) {
  if (array.empty()) return false;
  for (const json& v : array)
    if (!v.is_number()) return false;
  return true;
}

// FNV-1a over the bits of each value, in order.
std::string digest_of(const json& array) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const json& v : array) {
    auto bits = std::bit_cast<std::uint64_t>(v.get<double>());
    for (int byte = 0; byte < 8; ++byte) {
      hash ^= (bits >> (8 * byte)) & 0xffu;
      hash *= 1099511628211ull;
    }
  }
  char text[40];
  std::snprintf(text, sizeof text, "%zu values, %016llx", array.size(),
                static_cast<unsigned long long>(hash));
  return text;
}

// Every number under `node`, by its path: a scalar as itself, an array of
// numbers as its digest.
void collect_figures(const json& node, const std::string& path, json& figures) {
  if (node.is_number()) {
    figures[path] = node;
  } else if (node.is_array() && numbers_only(node)) {
    figures[path] = digest_of(node);
  } else if (node.is_array()) {
    for (std::size_t i = 0; i < node.size(); ++i)
      collect_figures(node[i], path + "/" + std::to_string(i), figures);
  } else if (node.is_object()) {
    for (const auto& [key, value] : node.items())
      if (!machine_dependent(key)) collect_figures(value, path + "/" + key, figures);
  }
}

void PrintTo(const example& e, std::ostream* os) { *os << e.name; }

class shipped_figures : public program_folder, public testing::WithParamInterface<example> {};

json figures_of(const example& e, const program_result& result, const std::filesystem::path& folder) {
  json figures = json::object();
  if (e.json_lines.empty()) {
    collect_figures(json::parse(result.out), "", figures);
    return figures;
  }
  std::istringstream lines(read_text(folder / e.json_lines));
  std::string line;
  for (int row = 0; std::getline(lines, line); ++row)
    collect_figures(json::parse(line), "/" + std::to_string(row), figures);
  return figures;
}

TEST_P(shipped_figures, are_those_printed_before) {
  const example& e = GetParam();
  program_result result = run(e.arguments);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  json actual = figures_of(e, result, folder_);
  json fixture = json::parse(read_text(TAPLINE_SHIPPED_FIGURES));
  EXPECT_TRUE(fixture.contains(e.name)) << "no figures captured for " << e.name;
  const json expected = fixture.value(e.name, json::object());
  for (const auto& [path, value] : expected.items()) {
    if (!actual.contains(path))
      ADD_FAILURE() << path << " is no longer printed";
    else
      EXPECT_EQ(actual[path], value) << path;
  }
  for (const auto& [path, value] : actual.items()) EXPECT_TRUE(expected.contains(path)) << path << " is new";
  if (HasFailure()) {
    std::filesystem::path captured =
        std::filesystem::temp_directory_path() / ("shipped_figures_" + e.name + ".json");
    std::ofstream(captured) << json{{e.name, actual}}.dump(1) << "\n";
    ADD_FAILURE() << "the figures printed now are in " << captured;
  }
}

INSTANTIATE_TEST_SUITE_P(examples, shipped_figures, testing::ValuesIn(examples()),
                         [](const testing::TestParamInfo<example>& each) { return each.param.name; });

}  // namespace
}  // namespace tapline::host
