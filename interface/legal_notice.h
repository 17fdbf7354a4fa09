#pragma once

namespace tapline {

// Prints the model's copyright, licence and warranty notice to standard output.
void print_legal_notice();

}  // namespace tapline
