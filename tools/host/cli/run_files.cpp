#include "tools/host/cli/run_files.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/host/base/host_error.h"
#include "tools/host/base/printable_text.h"
#include "tools/host/base/text_file.h"
#include "tools/host/render/run_page.h"
#include "tools/host/signals/cascade.h"

namespace tapline::host {

namespace {

namespace fs = std::filesystem;

// A file the command line names, and what names it ("--output").
struct named_file {
  std::string option;
  std::string path;
};

void add_given(std::vector<named_file>& files, const char* option, const std::optional<std::string>& path) {
  if (path) files.push_back({option, *path});
}

void add_channel_parts(std::vector<named_file>& files, const std::string& option, const std::string& text) {
  for (const channel_part& part : channel_parts(text)) files.push_back({option, part.path});
}

// "FILE" or "FILE:TXP,TXN,RXP,RXN", where a file's name may hold ':': both are candidates.
void add_aggressor(std::vector<named_file>& files, const std::string& text) {
  files.push_back({"--aggressor", text});
  std::size_t colon = text.rfind(':');
  if (colon != std::string::npos) files.push_back({"--aggressor", text.substr(0, colon)});
}

// One file by device and inode, links followed; a file that does not exist is no other.
bool same_file(const std::string& first, const std::string& second) {
  struct stat one {
  }, other{};
  return stat(first.c_str(), &one) == 0 && stat(second.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

fs::path resolved(const std::string& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  fs::path file = fs::weakly_canonical(absolute, error);
  return error ? absolute.lexically_normal() : file;
}

// Two outputs may both be still to be made: then their resolved names tell.
bool same_output(const std::string& first, const std::string& second) {
  return same_file(first, second) || resolved(first) == resolved(second);
}

// A tuned .ami over the one it was tuned from is a natural request.
bool may_replace(const named_file& output, const named_file& input) {
  return output.option == "--write-ami" && input.option == "--ami";
}

std::string named(const named_file& file) { return file.option + " '" + file.path + "'"; }

void check_not_an_input(const named_file& output, const std::vector<named_file>& inputs) {
  for (const named_file& input : inputs)
    if (!may_replace(output, input) && same_file(output.path, input.path))
      throw host_error(exit_code::bad_command_line, named(output) + " is the same file as " + named(input) +
                                                        ": an output may not replace an input");
}

// The files the command reads, as given.
std::vector<named_file> input_files(const command_line& options) {
  const link_settings& link = options.run.link;
  std::vector<named_file> files;
  add_given(files, "--input", options.run.stimulus.input_path);
  if (link.channel_path)
    add_channel_parts(files, options.what == command::channel ? "the channel file" : "--channel",
                      *link.channel_path);
  for (const std::string& channel : options.sweep.channel_list)
    add_channel_parts(files, "--channel", channel);
  for (const std::string& aggressor : link.aggressors) add_aggressor(files, aggressor);
  add_given(files, "--ami", link.ami_path);
  for (const std::string& ami : options.sweep.ami_list) files.push_back({"--ami", ami});
  add_given(files, "--model", link.model_path);
  return files;
}

// The files the command writes, as given.
std::vector<named_file> output_files(const command_line& options) {
  std::vector<named_file> files;
  add_given(files, "--output", options.run.outputs.output_path);
  add_given(files, "--svg", options.run.outputs.svg_path);
  add_given(files, "--report", options.run.outputs.report_path);
  add_given(files, "--write-ami", options.tune.write_ami_path);
  add_given(files, "--csv", options.sweep.csv_path);
  add_given(files, "--json-lines", options.sweep.json_lines_path);
  return files;
}

}  // namespace

void check_outputs(const command_line& options) {
  std::vector<named_file> outputs = output_files(options);
  for (const named_file& output : outputs) check_writable(output.path);
  std::vector<named_file> inputs = input_files(options);
  for (auto output = outputs.begin(); output != outputs.end(); ++output) {
    check_not_an_input(*output, inputs);
    for (auto other = outputs.begin(); other != output; ++other)
      if (same_output(output->path, other->path))
        throw host_error(exit_code::bad_command_line, named(*other) + " and " + named(*output) +
                                                          " are the same file: give each output its own");
  }
}

void print_warnings(const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "tapline: warning: %s\n", printable(warning).c_str());
}

void write_run_pictures(run_report& report, const run_outputs& outputs) {
  if (outputs.svg_path) {
    report.svg_path = *outputs.svg_path;
    write_text_file(report.svg_path, run_svg(report));
  }
  if (outputs.report_path) {
    report.report_path = *outputs.report_path;
    write_text_file(report.report_path, run_page(report));
  }
}

}  // namespace tapline::host
