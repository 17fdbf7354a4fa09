#include "tools/host/driving/host_run.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "tools/host/driving/ami_file.h"
#include "tools/host/driving/ami_model.h"
#include "tools/host/output/eye_svg.h"
#include "tools/host/output/host_error.h"
#include "tools/host/output/json_text.h"
#include "tools/host/output/number_text.h"
#include "tools/host/output/progress_bar.h"
#include "tools/host/signals/stimulus.h"
#include "tools/host/signals/waveform_file.h"

namespace tapline::host {

namespace {

namespace fs = std::filesystem;

fs::path program_folder() {
  std::error_code error;
  fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : program.parent_path();
}

// The first candidate that exists, else the first one (so the error names it).
std::string first_existing(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates)
    if (fs::exists(candidate)) return candidate.lexically_normal().string();
  return candidates.front().lexically_normal().string();
}

std::int64_t ignore_bits_of(const run_options& options, const ami_node& ami) {
  if (options.ignore_bits) return *options.ignore_bits;
  std::optional<std::string> declared = reserved_value(ami, "Ignore_Bits");
  if (!declared) return 0;
  std::optional<std::int64_t> bits = read_integer(*declared);
  if (!bits || *bits < 0)
    throw host_error(exit_code::bad_input, "Ignore_Bits in '" + *options.ami_path + "' is '" + *declared +
                                               "', not a whole number of bits");
  return *bits;
}

std::vector<double> channel_impulse(const run_options& options) {
  if (!options.channel_path) return builtin_channel(options.bit_time, options.samples_per_ui);
  std::vector<double> impulse = read_samples(*options.channel_path, sample_format::text);
  if (impulse.empty())
    throw host_error(exit_code::bad_input, "'" + *options.channel_path + "' holds no samples");
  return impulse;
}

std::vector<double> received_waveform(const run_options& options, const std::vector<double>& impulse,
                                      double sample_interval) {
  if (options.input_path) return read_samples(*options.input_path, options.input_format);
  std::vector<double> sent =
      nrz_waveform(prbs_bits(options.prbs_order, options.bits), options.samples_per_ui);
  return through_channel(sent, impulse, sample_interval);
}

std::string stimulus_name(const run_options& options) {
  if (options.input_path) return *options.input_path;
  return "PRBS-" + std::to_string(options.prbs_order) + ", " + std::to_string(options.bits) + " bits";
}

std::string picoseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g ps", seconds * 1e12);
  return text;
}

void write_eye_diagram(const run_report& report, const std::vector<double>& received,
                       const std::vector<double>& equalized) {
  std::int64_t first = report.ignore_bits * report.samples_per_ui;
  std::vector<eye_panel> panels{
      {"Before equalisation (at the receiver input)",
       {&received, report.samples_per_ui, first},
       report.before},
      {"After equalisation (" + fs::path(report.model_path).filename().string() + ")",
       {&equalized, report.samples_per_ui, first},
       report.after}};
  std::string caption = report.stimulus + ", channel " + report.channel + ", UI " +
                        picoseconds(report.bit_time) + ", first " + std::to_string(report.ignore_bits) +
                        " bits ignored";
  write_text_file(report.svg_path, eye_diagram_svg(panels, xml_escaped(caption)));
}

}  // namespace

std::string default_model_path() {
  fs::path folder = program_folder();
  return first_existing({folder / "../lib/tapline_rx.so", folder / "../tapline_rx/tapline_rx.so"});
}

std::string default_ami_path() {
  fs::path folder = program_folder();
  return first_existing(
      {folder / "../tapline_rx/tapline_rx.ami", fs::path(TAPLINE_SOURCE_DIR) / "models/tapline_rx.ami"});
}

double exact_sample_interval(double bit_time, int samples_per_ui) {
  double interval = bit_time / samples_per_ui;
  while (static_cast<std::int64_t>(bit_time / interval) < samples_per_ui)
    interval = std::nextafter(interval, 0.0);
  return interval;
}

std::string parameter_string_for(const run_options& options) {
  return build_parameter_string(load_ami_file(*options.ami_path), options.choices, *options.ami_path);
}

run_report run_simulation(const run_options& given) {
  run_options options = given;
  if (!options.model_path) options.model_path = default_model_path();
  if (!options.ami_path) options.ami_path = default_ami_path();
  if (!options.svg_path && options.what == command::demo) options.svg_path = "eye.svg";

  run_report report;
  report.model_path = *options.model_path;
  report.ami_path = *options.ami_path;
  ami_node ami = load_ami_file(report.ami_path);
  report.parameters = build_parameter_string(ami, options.choices, report.ami_path);
  report.ignore_bits = ignore_bits_of(options, ami);
  report.bit_time = options.bit_time;
  report.samples_per_ui = options.samples_per_ui;
  report.sample_interval = exact_sample_interval(options.bit_time, options.samples_per_ui);
  report.block_size = options.block_size;
  report.stimulus = stimulus_name(options);
  report.channel = options.channel_path ? *options.channel_path : "built-in";

  simulation_setup setup;
  setup.impulse = channel_impulse(options);
  setup.parameters = report.parameters;
  setup.sample_interval = report.sample_interval;
  setup.bit_time = report.bit_time;
  setup.block_size = report.block_size;
  setup.model_output_to_stderr = options.json;
  std::vector<double> received = received_waveform(options, setup.impulse, report.sample_interval);
  report.samples = received.size();

  ami_library model(report.model_path);
  simulation_result result;
  {
    progress_bar bar;
    result = simulate(model, setup, received,
                      [&bar](std::size_t done, std::size_t total) { bar.show(done, total); });
  }
  report.model_message = result.message;

  std::int64_t first = report.ignore_bits * report.samples_per_ui;
  report.before = measure_eye({&received, report.samples_per_ui, first});
  report.after = measure_eye({&result.equalized, report.samples_per_ui, first});
  if (options.output_path) {
    write_samples(*options.output_path, result.equalized);
    report.output_path = *options.output_path;
  }
  if (options.svg_path) {
    report.svg_path = *options.svg_path;
    write_eye_diagram(report, received, result.equalized);
  }
  return report;
}

std::string report_table(const run_report& report) {
  auto row = [&](const char* name, const eye_measurement& eye) {
    char text[160];
    std::snprintf(text, sizeof text, "  %-18s %10.4f V %10.3f UI %11s\n", name, eye.eye_height,
                  eye.eye_width_ui, picoseconds(eye.eye_width_ui * report.bit_time).c_str());
    return std::string(text);
  };
  std::string table = "\nModel message: " + report.model_message + "\n";
  table += "Eye at the receiver: " + report.stimulus + ", channel " + report.channel + ", UI " +
           picoseconds(report.bit_time) + ", " + std::to_string(report.samples_per_ui) +
           " samples/UI, first " + std::to_string(report.ignore_bits) + " bits ignored\n";
  table += "                       eye height        eye width\n";
  table += row("before equaliser", report.before);
  table += row("after equaliser", report.after);
  if (!report.output_path.empty()) table += "Equalised waveform written to " + report.output_path + "\n";
  if (!report.svg_path.empty()) table += "Eye diagram written to " + report.svg_path + "\n";
  return table;
}

std::string report_json(const run_report& report) {
  auto eye_json = [&](const eye_measurement& eye) {
    return "{\"eye_height\": " + json_number(eye.eye_height) +
           ", \"eye_width_ui\": " + json_number(eye.eye_width_ui) +
           ", \"eye_width_s\": " + json_number(eye.eye_width_ui * report.bit_time) +
           ", \"threshold\": " + json_number(eye.threshold) +
           ", \"unit_intervals\": " + std::to_string(eye.unit_intervals) + "}";
  };
  auto optional_path = [](const std::string& path) {
    return path.empty() ? std::string("null") : json_string(path);
  };
  return "{\n  \"model\": " + json_string(report.model_path) +
         ",\n  \"ami\": " + json_string(report.ami_path) +
         ",\n  \"parameters\": " + json_string(report.parameters) +
         ",\n  \"model_message\": " + json_string(report.model_message) +
         ",\n  \"stimulus\": " + json_string(report.stimulus) +
         ",\n  \"channel\": " + json_string(report.channel) +
         ",\n  \"bit_time\": " + json_number(report.bit_time) +
         ",\n  \"sample_interval\": " + json_number(report.sample_interval) +
         ",\n  \"samples_per_ui\": " + std::to_string(report.samples_per_ui) +
         ",\n  \"block_size\": " + std::to_string(report.block_size) +
         ",\n  \"ignore_bits\": " + std::to_string(report.ignore_bits) +
         ",\n  \"samples\": " + std::to_string(report.samples) +
         ",\n  \"before\": " + eye_json(report.before) + ",\n  \"after\": " + eye_json(report.after) +
         ",\n  \"svg\": " + optional_path(report.svg_path) +
         ",\n  \"output\": " + optional_path(report.output_path) + "\n}\n";
}

}  // namespace tapline::host
