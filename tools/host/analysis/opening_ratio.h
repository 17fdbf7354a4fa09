#pragma once

#include "tools/host/base/statistical_figures.h"

namespace tapline::host {

// The distance between adjacent levels at the eye's best phase: 2A c0 for
// NRZ, a third of it for PAM4 (levels -A, -A/3, +A/3, +A).
double level_spacing(const statistical_eye& eye);

// The eye opening ratio: the widest opening over the phases at the target
// BER, over the level spacing; for PAM4 the smallest of the three eyes'
// widest openings. A plain gain scales both alike, so it never scores. A
// shut eye gives its (negative) opening the same way.
double opening_ratio(const statistical_eye& eye);

}  // namespace tapline::host
