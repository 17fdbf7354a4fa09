#pragma once

#include <string>
#include <vector>

#include "tools/host/cli/command_line.h"
#include "tools/host/report/sweep_table.h"

namespace tapline::host {

// The combinations of a sweep's lists, in its order: channels outermost,
// then bit times, .ami files and the --set lists in the order given, the
// last varying fastest; each once as given and, with --tune, tuned.
std::vector<sweep_case> sweep_cases(const command_line& options);

// The single command one case is: `run` (or `tune`) with the case's
// channel, bit time, .ami and --set values and the sweep's other settings.
// A case without --bits is the statistical eye only; the threads it runs on
// are left to where it runs (run_sweep gives each case its own).
command_line case_command(const command_line& sweep, const sweep_case& what);

struct sweep_result {
  std::vector<sweep_row> rows;
  std::vector<std::string> json_lines;  // one object per case, shaped like run --json
  std::vector<std::string> warnings;    // the cases' warnings, each once
  int failed = 0;
  int jobs = 1;
  double seconds = 0.0;
};

// Every case in this process, --jobs at a time; the rows come in the
// sweep's order and hold the same figures for any --jobs. A case that fails
// is a row with its error.
sweep_result run_sweep(const command_line& options);

// Writes DIR/cases.json (the case list --collect reads) and returns one
// shell command per line, each writing DIR/case-NNNN.json (and its
// standard error to DIR/case-NNNN.err). The results of earlier cases in DIR
// are removed first, and standard error says so.
std::string sweep_commands(const command_line& options);

// The rows from the files the commands wrote; a case without a result is a
// row with the error its .err file ends with, one whose result is not a
// run's or tune's JSON or records other settings than the case's (channel,
// bit time, .ami, --set values, tune) a row with that error ("stale
// result: ..."). Throws host_error (bad input) for a DIR/cases.json that is
// not a case list, naming what it lacks.
sweep_result collect_sweep(const std::string& folder);

// A file of the sweep that could not be written, and the error that says so.
struct unwritten_file {
  std::string path;
  std::string error;
};

// --csv, --json-lines and --report of a sweep, each whole or not at all; one
// that cannot be written keeps none of the others from being written.
std::vector<unwritten_file> write_sweep_files(const command_line& options, const sweep_result& result);

// The text a sweep prints: the table, the count of failed cases and where
// its files went (none that was not written); the same for a sweep and its
// --collect.
std::string sweep_summary(const command_line& options, const sweep_result& result,
                          const std::vector<unwritten_file>& unwritten);

}  // namespace tapline::host
