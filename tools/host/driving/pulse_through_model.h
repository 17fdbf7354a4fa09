#pragma once

#include <cstddef>
#include <vector>

#include "tools/host/driving/ami_model.h"

namespace tapline::host {

// Both helpers hand AMI_Init the victim's impulse alone, whatever
// aggressor_impulses the setup holds: they measure the victim's path.

// The path's pulse response after the model: the channel's pulse (its
// response to one UI at 1 V) followed by trailing zeros for the model's own
// tail, equalised by AMI_GetWave in a fresh instance. This is the pulse of
// the equalised path only for a linear time-invariant model, which
// tapline_rx is; the time-domain eye stays exact for any model.
std::vector<double> equalized_pulse(const ami_library& model, const simulation_setup& setup,
                                    const std::vector<double>& pulse, std::size_t trailing_samples);

// The model's response to one unit sample at the start of the stream,
// length samples long (with setup.noise_input, the receiver's response to
// one at its input, that response's length more): its noise gain is the
// root sum of squares.
std::vector<double> unit_sample_response(const ami_library& model, const simulation_setup& setup,
                                         std::size_t length);

}  // namespace tapline::host
