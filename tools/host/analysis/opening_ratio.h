#pragma once

#include "tools/host/base/statistical_figures.h"

namespace tapline::host {

// The distance between adjacent levels at the eye's best phase: 2A c0 for
// NRZ, a third of it for PAM4 (levels -A, -A/3, +A/3, +A).
double level_spacing(const statistical_eye& eye);

// A main cursor below this share of the unequalised pulse's peak carries no
// eye worth the name, however small the ISI around it.
inline constexpr double kSmallestMainCursorShare = 0.01;

// The eye opening ratio: the widest opening over the phases at the target
// BER, over the level spacing; for PAM4 the smallest of the three eyes'
// widest openings. A plain gain scales both alike, so it never scores. A
// shut eye gives its (negative) opening the same way. An eye whose main
// cursor is not positive or below kSmallestMainCursorShare of
// |unequalised_peak_v| (the channel's own pulse peak) would divide by next to
// nothing: it scores as shut, below -1, its opening taken over the level
// spacing of that smallest main cursor.
double opening_ratio(const statistical_eye& eye, double unequalised_peak_v);

// Whether the opening ratio is that of an open eye.
inline bool is_open(double opening_ratio) { return opening_ratio > 0.0; }

}  // namespace tapline::host
