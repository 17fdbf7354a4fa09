#pragma once

#include <string>

#include "tools/host/signals/touchstone.h"

namespace tapline::host {

// The resistance every channel is referred to once read.
inline constexpr double kReferenceOhms = 50.0;

// True when some port of the file was referred to another resistance than 50 ohms.
bool renormalised(const touchstone_data& data);

// data.s, read at data.reference_ohms (one positive resistance per port),
// referred to 50 ohms at every port. With the waves of each port taken
// from its voltage and current, S' = P (S - G)(I - G S)^-1 P^-1, where G
// and P are diagonal: G_i = (50 - R_i) / (50 + R_i) and
// P_i = (R_i + 50) / (2 sqrt(50 R_i)). No impedance matrix is formed, so a
// network that has none (an open or a short, S with an eigenvalue of 1)
// renormalises as well; I - G S is singular only for |S| above 1. Leaves
// data.reference_ohms as the file gave them. Throws host_error (bad input),
// naming the file and frequency, where I - G S is singular.
void renormalise_to_50_ohms(touchstone_data& data);

// "Reference 75, 75, 100, 100 ohms (ports 1 to 4) renormalised to 50 ohms
// per port", for the notes; empty when every port was at 50 ohms.
std::string reference_note(const touchstone_data& data);

}  // namespace tapline::host
