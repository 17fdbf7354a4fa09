#include "tools/host/cli/sweep_command.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "tools/host/base/host_error.h"
#include "tools/host/base/program_path.h"
#include "tools/host/base/text_file.h"
#include "tools/host/base/worker_threads.h"
#include "tools/host/cli/command_line.h"
#include "tools/host/cli/commands.h"
#include "tools/host/cli/options.h"
#include "tools/host/cli/run_files.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_front_end.h"
#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/link_run.h"
#include "tools/host/driving/tune_run.h"
#include "tools/host/render/progress_bar.h"
#include "tools/host/render/sweep_page.h"
#include "tools/host/report/run_report.h"
#include "tools/host/report/tune_report.h"
#include "tools/host/signals/cascade.h"
#include "tools/host/signals/channel_file.h"

namespace tapline::host {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// In each case of cases.json: the channel and .ami as its command names them.
constexpr const char* kRunAs = "run_as";
constexpr const char* kCaseList = "cases.json";
constexpr const char* kCommandList = "commands.txt";
constexpr const char* kArrayScript = "slurm-array.sh";
constexpr const char* kErrorPrefix = "tapline: ";

// Every combination of the lists, the last list varying fastest, each value
// as word(name, value).
template <typename wording>
std::vector<std::vector<std::string>> combinations(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& lists, wording word) {
  std::vector<std::vector<std::string>> combinations{{}};
  for (const auto& [name, values] : lists) {
    std::vector<std::vector<std::string>> longer;
    for (const auto& combination : combinations)
      for (const std::string& value : values) {
        longer.push_back(combination);
        longer.back().push_back(word(name, value));
      }
    combinations = std::move(longer);
  }
  return combinations;
}

// "fwd.tap1=1.2", as --set takes it.
std::vector<std::vector<std::string>> set_combinations(const command_line& options) {
  return combinations(options.sweep.set_lists,
                      [](const std::string& name, const std::string& value) { return name + "=" + value; });
}

// "--ctle gdc=-3", the option and its value.
std::vector<std::vector<std::string>> link_combinations(const command_line& options) {
  return combinations(options.sweep.link_lists,
                      [](const std::string& name, const std::string& value) { return name + " " + value; });
}

std::string case_file(const std::string& folder, int number, const char* extension) {
  char name[32];
  std::snprintf(name, sizeof name, "case-%04d.%s", number, extension);
  return (fs::path(folder) / name).string();
}

// The fields of tune --json that a sweep's row and JSON line read, taken
// from the report itself.
json tuned_case_object(const tune_report& report) {
  return {{"set_options", report.set_options},
          {"eye_open", report.eye_open},
          {"time_domain", report_object(report.time_domain)}};
}

// The case's run, as the single command would do it, as its JSON object;
// its lanes come from the sweep's cache.
json case_result(const command_line& sweep, const sweep_case& what, int threads, channel_cache& cache) {
  command_line options = case_command(sweep, what);
  options.run.outputs.show_progress = false;
  options.run.link.threads = threads;
  auto unseen = [](std::int64_t, std::int64_t) {};
  if (what.tune) return tuned_case_object(run_tune(options.run, options.tune, unseen, &cache));
  return report_object(run_link(options.run, unseen, &cache));
}

// One line of --json-lines: the run --json object (a tuned case's final
// run) with the case first, or the case and its error.
std::string json_line(const sweep_case& what, const json& result, const std::string& error) {
  json line = {{"case", case_json(what)}, {"error", error.empty() ? json(nullptr) : json(error)}};
  if (error.empty())
    for (const auto& [key, value] :
         (result.contains("time_domain") ? result.at("time_domain") : result).items())
      line[key] = value;
  return line.dump();
}

struct case_outcome {
  sweep_row row;
  std::string json_line;
  std::vector<std::string> warnings;
};

// The warnings of a run or tune --json object (a tune's include its final run's).
std::vector<std::string> result_warnings(const json& result) {
  return result.value("warnings", std::vector<std::string>{});
}

case_outcome failed_outcome(const sweep_case& what, const std::string& error) {
  return {failed_row(what, error), json_line(what, {}, error), {}};
}

// A tune whose eye stays shut failed, as its exit code 6 says.
case_outcome outcome_of(const sweep_case& what, const json& result) {
  if (result.contains("eye_open") && !result.at("eye_open").get<bool>())
    return failed_outcome(what, "tune: no stable tap set opens the eye at this BER");
  return {row_of_result(what, result), json_line(what, result, ""), result_warnings(result)};
}

case_outcome run_case(const command_line& sweep, const sweep_case& what, int threads, channel_cache& cache) {
  try {
    return outcome_of(what, case_result(sweep, what, threads, cache));
  } catch (const std::exception& error) {
    return failed_outcome(what, error.what());
  }
}

sweep_result gathered(std::vector<case_outcome> outcomes) {
  sweep_result result;
  for (case_outcome& outcome : outcomes) {
    result.failed += outcome.row.error.empty() ? 0 : 1;
    result.rows.push_back(std::move(outcome.row));
    result.json_lines.push_back(std::move(outcome.json_line));
    for (std::string& warning : outcome.warnings)
      if (std::find(result.warnings.begin(), result.warnings.end(), warning) == result.warnings.end())
        result.warnings.push_back(std::move(warning));
  }
  return result;
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string program_path() {
  std::optional<fs::path> program = program_file();
  return program ? program->string() : std::string("tapline");
}

// The jobs take the cores; a case runs on one thread unless --threads says
// otherwise, so that its JSON (which names its threads) is the same for any --jobs.
int threads_of_each_case(const command_line& sweep) {
  return sweep.run.link.threads > 0 ? sweep.run.link.threads : 1;
}

// A file that exists here by its absolute name, which reads the same from
// any node; a name of no file stays as given, so that the case fails with
// the message it gives in one process.
std::string absolute_if_file(const std::string& path) {
  std::error_code error;
  if (path.empty() || !fs::exists(path, error)) return path;
  fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.string();
}

// The text with each part's file absolute, its '+' and ports as written.
// A text that does not split is left for the case's run to refuse.
template <typename split_text>
std::string with_absolute_files(const std::string& text, split_text split) {
  std::vector<channel_part> parts;
  try {
    parts = split(text);
  } catch (const host_error&) {
    return text;
  }
  std::string absolute;
  std::size_t at = 0;
  for (const channel_part& part : parts) {
    std::size_t after_path = at + part.path.size();
    // Ports end at the next '+' (they hold none); a part without them is its path.
    std::size_t end = part.ports ? std::min(text.find('+', after_path), text.size()) : after_path;
    absolute +=
        (at == 0 ? "" : "+") + absolute_if_file(part.path) + text.substr(after_path, end - after_path);
    at = end + 1;
  }
  return absolute;
}

std::string absolute_channel(const std::string& text) { return with_absolute_files(text, channel_parts); }

std::string absolute_aggressor(const std::string& text) {
  return with_absolute_files(text,
                             [](const std::string& whole) { return std::vector{aggressor_part(whole)}; });
}

// The case's command as it runs on any node that shares the file system:
// its files by absolute names, on the threads the array script reserves.
command_line emitted_case(const command_line& sweep, const sweep_case& what) {
  command_line one = case_command(sweep, what);
  link_settings& link = one.run.link;
  link.channel_path = absolute_channel(*link.channel_path);
  link.ami_path = absolute_if_file(*link.ami_path);
  link.model_path = absolute_if_file(*link.model_path);
  for (std::string& aggressor : link.aggressors) aggressor = absolute_aggressor(aggressor);
  link.threads = threads_of_each_case(sweep);
  return one;
}

// A Slurm job array whose task N runs line N of commands.txt, skipping a
// case that already has its result. sbatch reads the #SBATCH lines before
// the first command; a command-line --array overrides the script's.
constexpr const char* kArrayScriptText = R"script(#!/bin/bash
# The sweep's cases as a Slurm job array: task N runs line N of commands.txt.
#   sbatch @SCRIPT@
#   sbatch --array=1-@CASES@%4 @SCRIPT@    (at most 4 cases at once)
# A case whose case-NNNN.json holds a whole result is skipped, so the same
# submission again runs only the cases that failed or never ran;
# TAPLINE_RERUN=1 sbatch ... runs every case again. A case writes its
# standard error, and Slurm its own lines, to case-NNNN.err.
#SBATCH --job-name=tapline-sweep
#SBATCH --array=1-@CASES@
#SBATCH --cpus-per-task=@THREADS@
#SBATCH --output="@PATTERN_FOLDER@/case-%4a.err"
#SBATCH --open-mode=append
set -u
folder=@QUOTED_FOLDER@
task=${SLURM_ARRAY_TASK_ID:?is set by Slurm for each task of the array}
result=$folder/$(printf 'case-%04d.json' "$task")
# tapline's JSON ends with its closing brace alone on the last line, which
# an empty or cut-off file lacks.
if [ -z "${TAPLINE_RERUN:-}" ] && [ -s "$result" ] && [ "$(tail -n 1 "$result")" = '}' ]; then
  exit 0
fi
command=$(sed -n "${task}p" "$folder/commands.txt")
if [ -z "$command" ]; then
  echo "slurm-array.sh: commands.txt has no line $task" >&2
  exit 2
fi
exec bash -c "$command"
)script";

std::string with_each_replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

std::string array_script(const std::string& folder, std::size_t cases, int threads) {
  std::string script = kArrayScriptText;
  std::string path = (fs::path(folder) / kArrayScript).string();
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"@SCRIPT@", shell_quoted(path)},
           {"@CASES@", std::to_string(cases)},
           {"@THREADS@", std::to_string(threads)},
           {"@QUOTED_FOLDER@", shell_quoted(folder)},
           // '%' starts a field of sbatch's file name patterns.
           {"@PATTERN_FOLDER@", with_each_replaced(folder, "%", "%%")}})
    script = with_each_replaced(script, key, value);
  return script;
}

std::string file_text_or_empty(const std::string& path) { return read_text_file(path).value_or(""); }

// What the case's standard error said last as tapline's own error.
std::string reported_error(const std::string& folder, int number) {
  std::istringstream lines(file_text_or_empty(case_file(folder, number, "err")));
  std::string error;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(kErrorPrefix, 0) == 0 && line.rfind("tapline: warning:", 0) != 0)
      error = line.substr(std::string(kErrorPrefix).size());
  return error.empty() ? "no result in " + fs::path(case_file(folder, number, "json")).filename().string()
                       : error;
}

// nlohmann's message without its tag, e.g. "key 'channel' not found".
std::string json_problem(const json::exception& error) {
  std::string text = error.what();
  std::size_t tag_end = text.find("] ");
  return tag_end == std::string::npos ? text : text.substr(tag_end + 2);
}

// A case of cases.json, with the settings its command ran with: the case's
// own, but for the files its emitted command names by absolute paths.
struct listed_case {
  sweep_case what;
  json run_as;
};

// The case's link block options ("--ctle gdc=-3") set on `one`, as run
// and tune read them.
void with_link_options(command_line& one, const sweep_case& what) {
  for (const std::string& block : what.link) {
    std::size_t space = block.find(' ');
    const option_spec& option = *option_of(one.what, block.substr(0, space));
    option.set(one, read_option_value(option, block.substr(space + 1)));
  }
}

// The case's link blocks as the run's JSON records them (tx_ffe, ctle, ...);
// empty when the case names none.
json link_blocks_json(const sweep_case& what) {
  json blocks = json::object();
  if (what.link.empty()) return blocks;
  command_line one;
  one.what = command::run;
  with_link_options(one, what);
  add_link_blocks(blocks, block_report_of(blocks_of(one.run.link), what.bit_time));
  return blocks;
}

// How the link blocks a run's JSON records differ from the case's.
std::string stale_link_block(const sweep_case& what, const json& run) {
  json expected;
  try {
    expected = link_blocks_json(what);
  } catch (const host_error& error) {
    return std::string("the case's link options are refused: ") + error.what();
  }
  for (const auto& [key, value] : expected.items()) {
    if (!run.contains(key)) return "it records no " + key;
    // The Tx FFE's main tap is the sweep's --tx-ffe-main, which the case list does not hold.
    const json& recorded = key == "tx_ffe" && run.at(key).is_object() ? run.at(key).at("taps") : run.at(key);
    const json& wanted = key == "tx_ffe" && value.is_object() ? value.at("taps") : value;
    // Compared as sets of keys: a result rewritten by another tool may order them otherwise.
    if (nlohmann::json::parse(recorded.dump()) != nlohmann::json::parse(wanted.dump()))
      return "made with " + key + " " + recorded.dump() + ", not the case's " + wanted.dump();
  }
  return "";
}

// How the settings a result records differ from those its case's command
// ran with, e.g. "made with channel "a.s4p", not the case's "b.s4p"";
// empty when they agree. A result left in the folder by an earlier sweep
// differs.
std::string stale_setting(const listed_case& listed, const json& result) {
  const sweep_case& what = listed.what;
  const json& expected = listed.run_as;
  for (const char* key : {"channel", "bit_time", "ami", "sets"}) {
    if (!result.contains(key)) return std::string("it records no ") + key;
    if (result.at(key) != expected.at(key))
      return std::string("made with ") + key + " " + result.at(key).dump() + ", not the case's " +
             expected.at(key).dump();
  }
  bool tuned = result.contains("time_domain");
  if (tuned != what.tune)
    return tuned ? "made by tune, not the case's run" : "made by run, not the case's tune";
  return stale_link_block(what, tuned ? result.at("time_domain") : result);
}

case_outcome collected_case(const std::string& folder, const listed_case& listed) {
  const sweep_case& what = listed.what;
  std::string path = case_file(folder, what.number, "json");
  std::string text = file_text_or_empty(path);
  json result = json::parse(text, nullptr, false);
  if (text.empty() || result.is_discarded()) return failed_outcome(what, reported_error(folder, what.number));
  try {
    case_outcome outcome = outcome_of(what, result);
    std::string stale = stale_setting(listed, result);
    return stale.empty() ? outcome : failed_outcome(what, "stale result: " + stale);
  } catch (const json::exception& error) {
    return failed_outcome(what, fs::path(path).filename().string() +
                                    " is not the JSON of tapline run or tune: " + json_problem(error));
  }
}

// The cases of DIR/cases.json; throws host_error (bad input) naming the
// file and what it lacks.
std::vector<listed_case> listed_cases(const std::string& list_path) {
  const std::string not_a_list = "'" + list_path + "' is not the case list of tapline sweep --emit-commands";
  json list = json::parse(file_text_or_empty(list_path), nullptr, false);
  if (list.is_discarded() || !list.contains("cases") || !list.at("cases").is_array())
    throw host_error(exit_code::bad_input, not_a_list);
  std::vector<listed_case> cases;
  for (const json& object : list.at("cases")) {
    try {
      sweep_case what = case_from_json(object);
      json run_as = case_json(what);
      if (object.contains(kRunAs))
        for (const char* key : {"channel", "ami"}) run_as[key] = object.at(kRunAs).at(key);
      cases.push_back({std::move(what), std::move(run_as)});
    } catch (const json::exception& error) {
      throw host_error(exit_code::bad_input, not_a_list + ": its case " + std::to_string(cases.size() + 1) +
                                                 ": " + json_problem(error));
    }
  }
  return cases;
}

// A case's result file: case-NNNN.json or case-NNNN.err.
bool is_case_result(const fs::path& file) {
  std::string stem = file.stem().string(), extension = file.extension().string();
  if ((extension != ".json" && extension != ".err") || stem.rfind("case-", 0) != 0) return false;
  std::string number = stem.substr(5);
  return number.size() >= 4 &&
         std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The results of an earlier sweep's cases in the folder would be collected
// as this sweep's: they go, and standard error says so.
void remove_earlier_results(const std::string& folder) {
  std::error_code error;
  int removed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
    if (is_case_result(entry.path()) && fs::remove(entry.path(), error)) ++removed;
  if (removed > 0)
    std::fprintf(stderr, "tapline: removed %d result files (case-NNNN.json, .err) of earlier cases from %s\n",
                 removed, folder.c_str());
}

// The case jobs, each a thread taking the next case until none is left. A
// job that cannot start (the system's limit on threads or memory) ends the
// sweep: the jobs started finish their case, then the error reaches main.
void run_jobs(int jobs, std::atomic<std::size_t>& next, std::size_t cases, const std::function<void()>& job) {
  std::vector<std::jthread> threads;
  try {
    for (int j = 0; j < jobs; ++j) threads.emplace_back(job);
  } catch (const std::system_error& error) {
    next = cases;
    throw std::system_error(error.code(), "sweep: cannot start job " + std::to_string(threads.size() + 1) +
                                              " of " + std::to_string(jobs) + " (try fewer --jobs)");
  }
}

}  // namespace

std::vector<sweep_case> sweep_cases(const command_line& options) {
  std::vector<double> bit_times = options.sweep.bit_time_list.empty()
                                      ? std::vector<double>{options.run.link.bit_time}
                                      : options.sweep.bit_time_list;
  std::vector<std::string> amis =
      options.sweep.ami_list.empty() ? std::vector<std::string>{default_ami_path()} : options.sweep.ami_list;
  std::vector<sweep_case> cases;
  for (const std::string& channel : options.sweep.channel_list)
    for (double bit_time : bit_times)
      for (const std::string& ami : amis)
        for (const std::vector<std::string>& link : link_combinations(options))
          for (const std::vector<std::string>& sets : set_combinations(options))
            cases.push_back({static_cast<int>(cases.size()) + 1, channel, bit_time, ami, sets,
                             options.sweep.tune_cases, link});
  return cases;
}

command_line case_command(const command_line& sweep, const sweep_case& what) {
  command_line one;
  one.what = what.tune ? command::tune : command::run;
  one.run = sweep.run;
  link_settings& link = one.run.link;
  link.channel_path = what.channel;
  link.bit_time = what.bit_time;
  link.ami_path = what.ami;
  link.model_path = sweep.run.link.model_path ? *sweep.run.link.model_path : default_model_path();
  for (const std::string& set : what.sets) link.choices.push_back(read_parameter_choice(set));
  with_link_options(one, what);
  link.threads = 0;
  if (!sweep.run.stimulus.bits_given) {
    one.run.stimulus.time_domain = false;
    one.run.stimulus.prbs_order = stimulus_settings{}.prbs_order;  // no pattern is sent
  }
  one.run.outputs = run_outputs{};
  one.run.outputs.json = true;
  if (what.tune) one.tune = sweep.tune;
  return one;
}

sweep_result run_sweep(const command_line& options) {
  auto started = std::chrono::steady_clock::now();
  std::vector<sweep_case> cases = sweep_cases(options);
  int jobs = std::max(1, std::min(threads_to_use(options.sweep.jobs), static_cast<int>(cases.size())));
  int case_threads = threads_of_each_case(options);
  std::vector<case_outcome> outcomes(cases.size());
  channel_cache cache;
  std::atomic<std::size_t> next{0}, done{0};
  std::mutex bar_lock;
  progress_bar bar("cases");
  {
    // One diversion for every model on every thread: the models' console
    // lines go nowhere, and no two threads redirect standard output.
    console_silence silence;
    run_jobs(jobs, next, cases.size(), [&] {
      for (std::size_t i = next++; i < cases.size(); i = next++) {
        outcomes[i] = run_case(options, cases[i], case_threads, cache);
        std::lock_guard<std::mutex> lock(bar_lock);
        bar.show(++done, cases.size());
      }
    });
  }
  sweep_result result = gathered(std::move(outcomes));
  result.jobs = jobs;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

std::string sweep_commands(const command_line& options) {
  std::string folder = fs::absolute(*options.sweep.emit_commands_dir).lexically_normal().string();
  std::error_code error;
  fs::create_directories(folder, error);
  remove_earlier_results(folder);
  json list = json::array();
  std::string commands;
  std::string here = shell_quoted(fs::current_path().string());
  std::vector<sweep_case> cases = sweep_cases(options);
  for (const sweep_case& what : cases) {
    command_line emitted = emitted_case(options, what);
    json entry = case_json(what);
    entry[kRunAs] = {{"channel", *emitted.run.link.channel_path}, {"ami", *emitted.run.link.ami_path}};
    list.push_back(std::move(entry));
    std::string command = "cd " + here + " && " + shell_quoted(program_path());
    for (const std::string& argument : command_arguments(emitted)) command += " " + shell_quoted(argument);
    commands += command + " > " + shell_quoted(case_file(folder, what.number, "json")) + " 2> " +
                shell_quoted(case_file(folder, what.number, "err")) + "\n";
  }
  write_text_file((fs::path(folder) / kCaseList).string(), json({{"cases", list}}).dump(2) + "\n");
  write_text_file((fs::path(folder) / kCommandList).string(), commands);
  write_text_file((fs::path(folder) / kArrayScript).string(),
                  array_script(folder, cases.size(), threads_of_each_case(options)));
  return commands;
}

sweep_result collect_sweep(const std::string& folder) {
  std::vector<case_outcome> outcomes;
  for (const listed_case& listed : listed_cases((fs::path(folder) / kCaseList).string()))
    outcomes.push_back(collected_case(folder, listed));
  return gathered(std::move(outcomes));
}

std::vector<unwritten_file> write_sweep_files(const command_line& options, const sweep_result& result) {
  std::vector<unwritten_file> unwritten;
  auto write = [&](const std::optional<std::string>& path, const auto& text) {
    if (!path) return;
    try {
      write_text_file(*path, text());
    } catch (const host_error& error) {
      unwritten.push_back({*path, error.what()});
    }
  };
  write(options.sweep.csv_path, [&] { return sweep_csv(result.rows); });
  write(options.sweep.json_lines_path, [&] {
    std::string lines;
    for (const std::string& line : result.json_lines) lines += line + "\n";
    return lines;
  });
  write(options.run.outputs.report_path, [&] { return sweep_page(result.rows); });
  return unwritten;
}

std::string sweep_summary(const command_line& options, const sweep_result& result,
                          const std::vector<unwritten_file>& unwritten) {
  std::string text = sweep_table(result.rows) + std::to_string(result.rows.size()) + " cases, " +
                     std::to_string(result.failed) + " failed\n";
  auto written = [&](const std::string& path) {
    return std::none_of(unwritten.begin(), unwritten.end(),
                        [&](const unwritten_file& file) { return file.path == path; });
  };
  for (const auto& [path, what] :
       {std::pair{options.sweep.csv_path, "CSV"}, std::pair{options.sweep.json_lines_path, "JSON lines"},
        std::pair{options.run.outputs.report_path, "Report page"}})
    if (path && written(*path)) text += std::string(what) + " written to " + *path + "\n";
  return text;
}

namespace {

// The errors of the files not written, in one line.
std::string unwritten_errors(const std::vector<unwritten_file>& unwritten) {
  std::string errors;
  for (const unwritten_file& file : unwritten) errors += (errors.empty() ? "" : "; ") + file.error;
  return errors;
}

}  // namespace

// --emit-commands prints the cases' commands; --collect gathers what they
// wrote; otherwise the cases run here.
int sweep_command(const command_line& options) {
  if (options.sweep.emit_commands_dir) {
    write_standard_output(sweep_commands(options));
    return 0;
  }
  check_outputs(options);
  sweep_result result =
      options.sweep.collect_dir ? collect_sweep(*options.sweep.collect_dir) : run_sweep(options);
  print_warnings(result.warnings);
  std::vector<unwritten_file> unwritten = write_sweep_files(options, result);
  write_standard_output(sweep_summary(options, result, unwritten));
  if (!options.sweep.collect_dir)
    std::fprintf(stderr, "tapline: %zu cases in %.2f s on %d jobs\n", result.rows.size(), result.seconds,
                 result.jobs);
  if (!unwritten.empty()) throw host_error(exit_code::output_failed, unwritten_errors(unwritten));
  return result.failed > 0 ? static_cast<int>(exit_code::cases_failed) : 0;
}

}  // namespace tapline::host
