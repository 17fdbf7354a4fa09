#pragma once

#include <string>

#include "tools/host/driving/link_pipeline.h"
#include "tools/host/driving/run_settings.h"
#include "tools/host/report/run_report.h"

namespace tapline::host {

class channel_cache;

// The model and .ami a run uses when none is given: the ones next to the
// program (build tree or installed kit), else the project's own .ami.
std::string default_model_path();
std::string default_ami_path();

// The sample interval for bit_time and samples_per_ui, nudged down where the
// division rounds up, so that a model truncating bit_time / sample_interval
// gets samples_per_ui back exactly.
double exact_sample_interval(double bit_time, int samples_per_ui);

// The --set values as typed: NAME=VALUE.
std::vector<std::string> choice_texts(const std::vector<parameter_choice>& choices);

// The parameter string of tapline params.
std::string parameter_string_for(const link_settings& link);

// Sends the stimulus through the channel and the model, block by block in
// constant memory, and measures both eyes; with --svg or --report it keeps
// the eye diagrams' grids, and with --output it writes the equalised
// waveform. Shows its progress through `progress`. The lanes come from the
// cache when one is given (see load_lanes). Throws host_error on any failure.
run_report run_link(const run_settings& options, const progress_callback& progress,
                    channel_cache* cache = nullptr);

}  // namespace tapline::host
