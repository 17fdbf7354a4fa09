// tapline sweep end to end: its cases against the single runs, the same
// output for any --jobs, the emitted commands collected back into the same
// CSV, the files --emit-commands writes and its job array's reruns, and
// failing cases as rows.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tests/xml_check.h"

namespace tapline::host {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kBitTimes = "38.787878e-12,18.82353e-12";

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// What one shell command printed on standard output, and its exit code.
struct shell_outcome {
  std::string out;
  int code = -1;
};

shell_outcome shell(const std::string& command) {
  shell_outcome outcome;
  FILE* pipe = popen(("(" + command + ") 2>/dev/null").c_str(), "r");
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    outcome.out.append(buffer, got);
  int status = pclose(pipe);
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

class sweep_program : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tapline_sweep_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // A lossy differential line of 1 dB/GHz and 300 ps, to cascade with the shipped channel.
    std::ofstream line(path("line.s4p"));
    line.precision(17);
    line << "! made by sweep_test\n# GHz S MA R 50\n";
    for (int step = 1; step <= 600; ++step) {
      double ghz = 0.1 * step;
      double magnitude = std::pow(10.0, -ghz / 20.0), degrees = -360.0 * ghz * 0.3;
      line << ghz;
      for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 4; ++j) {
          bool thru = i + j == 3 || i + j == 7;
          line << ' ' << (thru ? magnitude : 0.0) << ' ' << (thru ? degrees : 0.0);
        }
      line << '\n';
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // The shipped channel, it cascaded with the line, and the line alone, at two rates.
  std::string sweep_arguments() const {
    return " --channel " + quoted(TAPLINE_CHANNEL) + " --channel " +
           quoted(TAPLINE_CHANNEL "+" + path("line.s4p")) + " --channel " + quoted(path("line.s4p")) +
           " --bit-time " + kBitTimes + " --ami " + quoted(TAPLINE_AMI_FILE) + " --set fwd.tap2=0.33,0.2";
  }

  shell_outcome tapline(const std::string& arguments) const {
    return shell("cd " + quoted(folder_.string()) + " && " + quoted(TAPLINE_PROGRAM) + " " + arguments);
  }

  fs::path folder_;
};

TEST_F(sweep_program, each_case_has_the_figures_of_its_single_run) {
  shell_outcome sweep = tapline("sweep" + sweep_arguments() + " --json-lines cases.jsonl");
  ASSERT_EQ(sweep.code, 0) << sweep.out;
  std::istringstream lines(contents(path("cases.jsonl")));
  int cases = 0;
  for (std::string line; std::getline(lines, line); ++cases) {
    json swept = json::parse(line);
    const json& what = swept["case"];
    std::string single = "run --statistical-only --json --channel " + quoted(what["channel"]) +
                         " --bit-time " + std::string(what["bit_time"].dump()) + " --ami " +
                         quoted(what["ami"]) + " --set " + std::string(what["sets"][0]);
    json alone = json::parse(tapline(single).out);
    EXPECT_EQ(swept["statistical"], alone["statistical"]) << line.substr(0, 200);
    EXPECT_EQ(swept["nyquist_loss_db"], alone["nyquist_loss_db"]);
  }
  EXPECT_EQ(cases, 12);  // 3 channels, 2 bit times, 2 values of fwd.tap2
}

// The modulation, jitter and crosstalk reach every case as they reach a single run.
TEST_F(sweep_program, each_case_keeps_the_modulation_jitter_and_aggressors) {
  const std::string conditions = " --modulation pam4 --rj 0.2e-12 --aggressor " +
                                 quoted(TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_FENG89.s4p") +
                                 " --aggressor-phase 0.5 --ber 1e-6";
  shell_outcome sweep = tapline("sweep --channel " + quoted(TAPLINE_CHANNEL) + " --bit-time " + kBitTimes +
                                conditions + " --json-lines cases.jsonl");
  ASSERT_EQ(sweep.code, 0) << sweep.out;
  std::istringstream lines(contents(path("cases.jsonl")));
  int cases = 0;
  for (std::string line; std::getline(lines, line); ++cases) {
    json swept = json::parse(line);
    EXPECT_EQ(swept["modulation"], "PAM4");
    EXPECT_EQ(swept["aggressors"].size(), 1u);
    std::string single = "run --statistical-only --json --channel " + quoted(TAPLINE_CHANNEL) +
                         " --bit-time " + swept["case"]["bit_time"].dump() + conditions;
    json alone = json::parse(tapline(single).out);
    EXPECT_EQ(swept["statistical"], alone["statistical"]);
    EXPECT_EQ(swept["jitter"], alone["jitter"]);
  }
  EXPECT_EQ(cases, 2);
}

TEST_F(sweep_program, gives_the_same_output_for_any_number_of_jobs) {
  shell_outcome one = tapline("sweep" + sweep_arguments() + " --jobs 1 --csv one.csv --json-lines one.jsonl");
  shell_outcome four =
      tapline("sweep" + sweep_arguments() + " --jobs 4 --csv four.csv --json-lines four.jsonl");
  EXPECT_EQ(one.code, 0);
  EXPECT_EQ(contents(path("one.csv")), contents(path("four.csv")));
  EXPECT_EQ(contents(path("one.jsonl")), contents(path("four.jsonl")));
  auto table = [](const std::string& out) { return out.substr(0, out.find("CSV written")); };
  EXPECT_EQ(table(one.out), table(four.out));
}

TEST_F(sweep_program, emitted_commands_collect_into_the_same_csv_and_table) {
  // A channel named relative to the folder, which the emitted command names
  // by its absolute path, and one that is no file.
  const std::string more = " --channel line.s4p --channel missing.s4p";
  shell_outcome here = tapline("sweep" + sweep_arguments() + more + " --csv here.csv");
  shell_outcome commands = tapline("sweep" + sweep_arguments() + more + " --emit-commands cases");
  ASSERT_EQ(commands.code, 0);
  std::istringstream lines(commands.out);
  int count = 0;
  for (std::string command; std::getline(lines, command); ++count) shell(command);
  EXPECT_EQ(count, 20);
  EXPECT_TRUE(fs::exists(path("cases/case-0020.json")));
  shell_outcome collected = tapline("sweep --collect cases --csv here.csv --report page.html");
  EXPECT_EQ(collected.code, here.code);
  EXPECT_EQ(collected.out.substr(0, collected.out.find("CSV written")),
            here.out.substr(0, here.out.find("CSV written")));
  std::string in_process = contents(path("here.csv"));
  tapline("sweep --collect cases --csv here.csv");
  EXPECT_EQ(contents(path("here.csv")), in_process);
  EXPECT_EQ(xml_problem(contents(path("page.html")).substr(contents(path("page.html")).find('\n') + 1)), "");
}

// The words of an emitted command, each written in single quotes.
std::vector<std::string> quoted_words(const std::string& command) {
  std::vector<std::string> words;
  for (std::size_t open = command.find('\''); open != std::string::npos;) {
    std::size_t close = command.find('\'', open + 1);
    words.push_back(command.substr(open + 1, close - open - 1));
    open = command.find('\'', close + 1);
  }
  return words;
}

std::string value_after(const std::vector<std::string>& words, const std::string& option) {
  auto found = std::find(words.begin(), words.end(), option);
  return found == words.end() || found + 1 == words.end() ? "" : *(found + 1);
}

TEST_F(sweep_program, emits_the_printed_commands_and_a_job_array_with_the_cases_threads) {
  fs::copy_file(TAPLINE_AMI_FILE, path("rx.ami"));
  fs::copy_file(TAPLINE_CHANNELS_DIR "/DPO_4in_Meg7_FENG89.s4p", path("fext.s4p"));
  const std::string relative =
      " --channel line.s4p --channel " + quoted("line.s4p:1,3,2,4+" TAPLINE_CHANNEL) +
      " --channel missing.s4p --ami rx.ami --aggressor fext.s4p:1,3,2,4" + " --bit-time " + kBitTimes;
  struct threads_case {
    std::string option;
    std::string threads;
  };
  for (const threads_case& given : {threads_case{"", "1"}, threads_case{" --threads 3", "3"}}) {
    shell_outcome emitted = tapline("sweep" + relative + given.option + " --emit-commands cases");
    ASSERT_EQ(emitted.code, 0);
    EXPECT_EQ(contents(path("cases/commands.txt")), emitted.out);
    std::string script = contents(path("cases/slurm-array.sh"));
    EXPECT_NE(script.find("\n#SBATCH --array=1-6\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\n#SBATCH --cpus-per-task=" + given.threads + "\n"), std::string::npos) << script;
    std::istringstream lines(emitted.out);
    std::vector<std::string> channels;
    for (std::string command; std::getline(lines, command);) {
      std::vector<std::string> words = quoted_words(command);
      channels.push_back(value_after(words, "--channel"));
      EXPECT_EQ(value_after(words, "--threads"), given.threads);
      EXPECT_EQ(value_after(words, "--ami"), path("rx.ami"));
      EXPECT_EQ(value_after(words, "--aggressor"), path("fext.s4p") + ":1,3,2,4");
      EXPECT_TRUE(fs::path(value_after(words, "--model")).is_absolute()) << command;
      // The folder it goes to, the program, its result and its standard error.
      for (const std::string& word : {words[0], words[1], words[words.size() - 2], words.back()})
        EXPECT_TRUE(fs::path(word).is_absolute()) << word;
    }
    // A name of no file stays as given, for the case to fail as in one process.
    const std::vector<std::string> absolute = {path("line.s4p"),
                                               path("line.s4p") + ":1,3,2,4+" TAPLINE_CHANNEL, "missing.s4p"};
    EXPECT_EQ(channels, (std::vector<std::string>{absolute[0], absolute[0], absolute[1], absolute[1],
                                                  absolute[2], absolute[2]}));
  }
}

// SLURM_ARRAY_TASK_ID set by hand runs the script as a task of the array would.
TEST_F(sweep_program, array_script_skips_a_case_with_a_whole_result_unless_asked_to_rerun) {
  ASSERT_EQ(tapline("sweep --channel " + quoted(TAPLINE_CHANNEL) +
                    " --channel missing.s4p --bit-time 38.787878e-12 --emit-commands cases")
                .code,
            0);
  auto task = [&](int number, const std::string& environment = "") {
    return shell("env -u TAPLINE_RERUN SLURM_ARRAY_TASK_ID=" + std::to_string(number) + " " + environment +
                 " bash " + quoted(path("cases/slurm-array.sh")))
        .code;
  };
  const std::string result = path("cases/case-0001.json");
  ASSERT_EQ(task(1), 0);
  const std::string whole = contents(result);
  ASSERT_EQ(whole.substr(whole.size() - 2), "}\n");
  struct rerun_case {
    std::string before;
    std::string environment;
    bool runs;
  };
  const std::vector<rerun_case> cases = {
      {"{\n}\n", "", false},  // a whole result
      {"{\n}\n", "TAPLINE_RERUN=1", true},
      {whole.substr(0, whole.size() / 2), "", true},  // cut off
      {"", "", true},                                 // what a failed case leaves
  };
  for (const rerun_case& given : cases) {
    std::ofstream(result, std::ios::binary) << given.before;
    EXPECT_EQ(task(1, given.environment), 0);
    EXPECT_EQ(contents(result), given.runs ? whole : given.before) << given.before << given.environment;
  }
  // A failing case's exit code and last error line, which --collect shows.
  EXPECT_EQ(task(2), 3);
  EXPECT_EQ(contents(path("cases/case-0002.err")),
            "tapline: cannot open 'missing.s4p': No such file or directory\n");
  EXPECT_NE(tapline("sweep --collect cases").out.find("cannot open 'missing.s4p'"), std::string::npos);
  EXPECT_EQ(task(3), 2);  // no such line
}

TEST_F(sweep_program, a_failing_case_is_a_row_and_the_others_still_run) {
  std::ofstream(path("broken.s4p")) << "# GHz S MA R 50\n1 0.5 0\n";
  shell_outcome sweep = tapline("sweep --channel broken.s4p --channel " + quoted(TAPLINE_CHANNEL) +
                                " --channel missing.s4p --csv rows.csv --report page.html");
  EXPECT_EQ(sweep.code, 7);
  std::string csv = contents(path("rows.csv"));
  EXPECT_NE(csv.find("\n1,broken.s4p,"), std::string::npos);
  EXPECT_NE(csv.find("broken.s4p:2: expected 32 numbers"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",,,,,,,,,,cannot open 'missing.s4p': No such file or directory\n"), std::string::npos);
  EXPECT_NE(sweep.out.find("3 cases, 2 failed"), std::string::npos);
  std::string second = csv.substr(csv.find("\n2,"));
  EXPECT_EQ(second.substr(0, second.find('\n', 1)).back(), ',') << "the shipped channel's row has no error";
}

// A result in the folder that the case's own command did not write is a
// failed row: one of other settings (an earlier sweep's, left behind) is
// "stale", a file that is no result of run or tune says so.
TEST_F(sweep_program, collect_fails_each_result_its_case_did_not_write) {
  shell_outcome emitted = tapline("sweep --channel " + quoted(TAPLINE_CHANNEL) +
                                  " --bit-time 38.787878e-12 --set fwd.tap2=0.33 --emit-commands cases");
  ASSERT_EQ(emitted.code, 0);
  shell(emitted.out);
  const json written = json::parse(contents(path("cases/case-0001.json")));
  struct changed_result {
    const char* what;
    std::function<void(json&)> change;
    std::string error;  // empty: the row is the case's figures
  };
  const std::string channel = json(TAPLINE_CHANNEL).dump();
  const std::vector<changed_result> results{
      {"its own", [](json&) {}, ""},
      {"another channel", [](json& r) { r["channel"] = "old.s4p"; },
       "stale result: made with channel \"old.s4p\", not the case's " + channel},
      {"another bit time", [](json& r) { r["bit_time"] = 1e-10; },
       "stale result: made with bit_time 1e-10, not the case's 3.8787878e-11"},
      {"another .ami", [](json& r) { r["ami"] = "old.ami"; },
       "stale result: made with ami \"old.ami\", not the case's \"" TAPLINE_AMI_FILE "\""},
      {"other --set values", [](json& r) { r["sets"] = {"fwd.tap2=0.2"}; },
       "stale result: made with sets [\"fwd.tap2=0.2\"], not the case's [\"fwd.tap2=0.33\"]"},
      {"no record of its --set values", [](json& r) { r.erase("sets"); }, "stale result: it records no sets"},
      {"a tune's",
       [](json& r) {
         r = {{"set_options", json::array()}, {"time_domain", r}, {"channel", r["channel"]},
              {"bit_time", r["bit_time"]},    {"ami", r["ami"]},  {"sets", r["sets"]}};
       },
       "stale result: made by tune, not the case's run"},
      {"a foreign file",
       [](json& r) {
         r = {{"foo", 1}};
       },
       "case-0001.json is not the JSON of tapline run or tune: key 'nyquist_loss_db' not found"},
  };
  for (const changed_result& result : results) {
    json changed = written;
    result.change(changed);
    std::ofstream(path("cases/case-0001.json")) << changed.dump(2);
    shell_outcome collected = tapline("sweep --collect cases --csv rows.csv");
    EXPECT_EQ(collected.code, result.error.empty() ? 0 : 7) << result.what;
    std::string row = contents(path("rows.csv")).substr(contents(path("rows.csv")).find('\n') + 1);
    std::string expected = result.error;
    if (expected.find_first_of(",\"") != std::string::npos) {
      std::string quoted_field = "\"";
      for (char c : expected) quoted_field += c == '"' ? std::string("\"\"") : std::string(1, c);
      expected = quoted_field + "\"";
    }
    EXPECT_EQ(row.substr(row.size() - expected.size() - 1), expected + "\n") << result.what;
  }
}

// A case's link blocks (--tx-ffe, --ctle lists) are part of the settings
// its result must record.
TEST_F(sweep_program, collect_fails_a_result_of_other_link_blocks) {
  shell_outcome emitted = tapline("sweep --channel " + quoted(TAPLINE_CHANNEL) +
                                  " --bit-time 38.787878e-12 --tx-ffe 0.1,0.9 --ctle gdc=-3 --ctle gdc=-6 "
                                  "--emit-commands cases");
  ASSERT_EQ(emitted.code, 0);
  shell(emitted.out);
  const json written = json::parse(contents(path("cases/case-0002.json")));
  EXPECT_EQ(written["ctle"]["gdc_db"], -6.0);
  struct changed_result {
    const char* what;
    std::function<void(json&)> change;
    const char* error;  // empty: the row is the case's figures
  };
  const std::vector<changed_result> results{
      {"its own", [](json&) {}, ""},
      {"another CTLE gain", [](json& r) { r["ctle"]["gdc_db"] = -3.0; }, "stale result: made with ctle"},
      {"another Tx FFE",
       [](json& r) {
         r["tx_ffe"]["taps"] = {0.2, 0.8};
       },
       "stale result: made with tx_ffe"},
      {"no CTLE", [](json& r) { r.erase("ctle"); }, "stale result: it records no ctle"},
  };
  for (const changed_result& result : results) {
    json changed = written;
    result.change(changed);
    std::ofstream(path("cases/case-0002.json")) << changed.dump(2);
    shell_outcome collected = tapline("sweep --collect cases --csv rows.csv");
    EXPECT_EQ(collected.code, *result.error ? 7 : 0) << result.what << "\n" << contents(path("rows.csv"));
    std::string rows = contents(path("rows.csv"));
    EXPECT_NE(rows.find(result.error), std::string::npos) << result.what << "\n" << rows;
  }
}

// Emitting into a folder that holds an earlier sweep's results removes them
// (and says so), so that --collect cannot take them for the new cases'.
TEST_F(sweep_program, emitting_into_a_folder_removes_the_results_there) {
  fs::create_directories(path("cases"));
  for (const char* name : {"case-0001.json", "case-0001.err", "case-0012.json", "notes.txt"})
    std::ofstream(path("cases/") + name) << "earlier\n";
  shell_outcome emitted =
      tapline("sweep --channel " + quoted(TAPLINE_CHANNEL) + " --emit-commands cases 2>&1 >commands.txt");
  EXPECT_EQ(emitted.code, 0);
  EXPECT_EQ(emitted.out, "tapline: removed 3 result files (case-NNNN.json, .err) of earlier cases from " +
                             fs::absolute(path("cases")).lexically_normal().string() + "\n");
  EXPECT_FALSE(fs::exists(path("cases/case-0001.json")));
  EXPECT_FALSE(fs::exists(path("cases/case-0012.json")));
  EXPECT_TRUE(fs::exists(path("cases/notes.txt")));
  EXPECT_TRUE(fs::exists(path("cases/cases.json")));
  shell_outcome collected = tapline("sweep --collect cases");
  EXPECT_EQ(collected.code, 7);
  EXPECT_NE(collected.out.find("failed: no result in case-0001.json"), std::string::npos) << collected.out;
}

TEST_F(sweep_program, collect_refuses_a_case_list_it_cannot_read) {
  const std::string list = path("cases/cases.json");
  const std::string not_a_list =
      "tapline: '" + list + "' is not the case list of tapline sweep --emit-commands";
  const std::vector<std::pair<std::string, std::string>> lists{
      {"{\"cases\": [", not_a_list + "\n"},
      {"[1, 2]", not_a_list + "\n"},
      {"{\"cases\": 3}", not_a_list + "\n"},
      {"{\"cases\": [{\"foo\": 1}]}", not_a_list + ": its case 1: key 'case' not found\n"},
      {"{\"cases\": [{\"case\": 1, \"channel\": 2}]}",
       not_a_list + ": its case 1: type must be string, but is number\n"},
  };
  fs::create_directories(path("cases"));
  for (const auto& [text, error] : lists) {
    std::ofstream(list) << text;
    shell_outcome collected = tapline("sweep --collect " + quoted(path("cases")) + " 2>&1");
    EXPECT_EQ(collected.code, 3) << text;
    EXPECT_EQ(collected.out, error) << text;
  }
}

// Root may start threads past `ulimit -u`, so the thread limit comes from
// the address space instead: each job's stack is as large as the stack
// limit, and the address-space limit leaves room for one or two.
TEST_F(sweep_program, a_job_that_cannot_start_ends_the_sweep_with_one_line) {
  if (TAPLINE_SANITIZED) GTEST_SKIP() << "a sanitizer's shadow memory needs the address space";
  shell_outcome sweep = shell("cd " + quoted(folder_.string()) +
                              " && bash -c 'ulimit -s 4000000 && ulimit -v 6000000 && exec " +
                              quoted(TAPLINE_PROGRAM) + " sweep --channel " + quoted(TAPLINE_CHANNEL) +
                              " --bit-time 38.787878e-12,18.82353e-12,30e-12,50e-12 --jobs 4' 2>&1");
  EXPECT_EQ(sweep.code, 1) << sweep.out;
  EXPECT_EQ(sweep.out.rfind("tapline: sweep: cannot start job ", 0), 0u) << sweep.out;
  EXPECT_NE(sweep.out.find(" of 4 (try fewer --jobs): "), std::string::npos) << sweep.out;
  EXPECT_EQ(std::count(sweep.out.begin(), sweep.out.end(), '\n'), 1) << sweep.out;
}

}  // namespace
}  // namespace tapline::host
