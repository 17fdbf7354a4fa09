#pragma once

#include "tools/host/driving/tap_judge.h"

namespace tapline::host {

// The bits of tune's closing PRBS run against the span of the link's
// pulses, before the search: throws host_error (bad command line) as
// planned_eye_bits does, so that a run too short for a long channel is
// refused before the search rather than after it. Without --bits the run
// sends enough for a long channel (see planned_eye_bits).
void check_closing_run_bits(const tuning_link& link);

}  // namespace tapline::host
