#include "tools/host/cli/tuned_ami.h"

#include <optional>
#include <string>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/base/text_file.h"
#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/link_conditions.h"
#include "tools/host/driving/link_tune.h"
#include "tools/host/driving/tuning_leaves.h"

namespace tapline::host {

namespace {

std::string parameter_file_text(const std::string& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text) throw host_error(exit_code::bad_input, "cannot read the parameter file '" + path + "'");
  return *text;
}

// The tuned .ami keeps its own Modulation: a simulator reading it would
// run the link other than it was tuned.
void note_a_kept_modulation(tune_report& report, const ami_node& ami, const std::string& written) {
  std::optional<std::string> declared = declared_modulation(ami);
  std::optional<modulation> kept = declared ? parse_modulation(*declared) : modulation::nrz;
  if (kept == report.symbols) return;
  report.notes.push_back(
      written + " keeps Modulation " + declared.value_or("NRZ (none given)") + " of " + report.ami_path +
      ", but the taps were tuned for " + modulation_name(report.symbols) +
      (report.symbols == modulation::pam4 ? ": start from models/tapline_rx_pam4.ami instead"
                                          : ": start from models/tapline_rx.ami instead"));
}

}  // namespace

void write_tuned_ami(tune_report& report, const tune_settings& tune,
                     const std::vector<std::string>& link_options) {
  if (!tune.write_ami_path) return;
  if (!report.eye_open) {
    report.notes.push_back(*tune.write_ami_path + " not written: the tuned taps leave the eye shut");
    return;
  }
  std::string text = parameter_file_text(report.ami_path);
  ami_node ami = read_ami_text(text, report.ami_path);
  // Every float leaf in file order, as the report's taps are.
  std::vector<tuning_leaf> leaves = tuning_leaves(ami, report.ami_path, {}, {});
  std::string tuned = tuned_ami_text(text, leaves, report.tuned_taps);
  if (!link_options.empty()) tuned += (tuned.ends_with('\n') ? "" : "\n") + link_comment(link_options);
  write_text_file(*tune.write_ami_path, tuned);
  report.written_ami = *tune.write_ami_path;
  note_a_kept_modulation(report, ami, *tune.write_ami_path);
}

}  // namespace tapline::host
