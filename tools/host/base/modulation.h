#pragma once

#include <optional>
#include <string_view>

namespace tapline::host {

// How symbols carry the pattern's bits. NRZ: one bit a UI, at +-A. PAM4: two
// bits a UI, the first the more significant, Gray-coded onto four levels
// 00 -> -A, 01 -> -A/3, 11 -> +A/3, 10 -> +A. The bit time is the symbol time.
enum class modulation { nrz, pam4 };

// "NRZ" or "PAM4".
constexpr const char* modulation_name(modulation m) { return m == modulation::pam4 ? "PAM4" : "NRZ"; }

// Pattern bits a symbol carries.
constexpr int bits_per_symbol(modulation m) { return m == modulation::pam4 ? 2 : 1; }

// What the pattern counts in: "bits" for NRZ, "symbols" for PAM4.
constexpr const char* symbol_word(modulation m) { return m == modulation::pam4 ? "symbols" : "bits"; }

// The eyes a symbol's levels open: one for NRZ, three for PAM4.
constexpr int eye_count(modulation m) { return m == modulation::pam4 ? 3 : 1; }

// "nrz" or "pam4", in any case; empty for any other text.
std::optional<modulation> parse_modulation(std::string_view text);

}  // namespace tapline::host
