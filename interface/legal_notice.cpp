#include "interface/legal_notice.h"

#include <cstdio>

namespace tapline {

namespace {

constexpr const char* kLegalNotice =
    "\n"
    "Tapline receiver equaliser model, version " TAPLINE_VERSION
    "\n"
    "Copyright (c) 2026 The Tapline developers.\n"
    "\n"
    "This model is free software, released under the MIT License. You may use,\n"
    "copy, modify and distribute it under the terms of that licence, whose full\n"
    "text is shipped with the model in the file LICENSE.\n"
    "\n"
    "The model is provided \"as is\", without warranty of any kind, express or\n"
    "implied, including the warranties of merchantability, fitness for a\n"
    "particular purpose and noninfringement. Simulated waveforms and eyes are\n"
    "estimates: they do not replace measurements of real hardware.\n"
    "\n";

}  // namespace

void print_legal_notice() { std::fputs(kLegalNotice, stdout); }

}  // namespace tapline
