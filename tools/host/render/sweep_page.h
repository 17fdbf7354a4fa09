#pragma once

#include <string>
#include <vector>

#include "tools/host/report/sweep_table.h"

namespace tapline::host {

// The sweep's self-contained page: the cases' table, sortable by any column
// in the page (a small inline script), a mini statistical eye per row (the
// contour of the target BER after the model) and a plot of the eye height
// after the model against the insertion loss at Nyquist.
std::string sweep_page(const std::vector<sweep_row>& rows);

}  // namespace tapline::host
