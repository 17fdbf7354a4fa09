#pragma once

#include <cstdint>
#include <span>

namespace tapline {

struct block_past;

// An instance's taps: the tap spacing in samples and both coefficient lists.
struct block_taps {
  std::int32_t samples_per_bit;
  const double* fwd_coeffs;
  std::int32_t fwd_count;
  const double* bwd_coeffs;
  std::int32_t bwd_count;
};

// One implementation of equalize_block: the same result bit for bit, with a
// working area of block_kernel_scratch_size doubles that the instance owns,
// so that no kernel allocates per block. Returns 1, or 0 for a null wave.
using block_kernel_fn = int (*)(const block_taps& taps, double* wave, std::int64_t wave_size,
                                const block_past& past, double* scratch);

struct block_kernel {
  const char* name;
  block_kernel_fn run;
  bool (*runs_on_this_cpu)();
  std::int32_t lanes;  // samples computed side by side
};

// Every kernel built into this library, the literal reference path first and
// the fastest last; a kernel may need an instruction set this CPU lacks.
std::span<const block_kernel> block_kernels();

// The fastest kernel this CPU runs for this tap spacing: a kernel whose
// lanes are wider than the spacing only runs the literal path. Chosen per
// instance, once, so that instances on different threads share no state.
block_kernel_fn fastest_block_kernel(std::int32_t samples_per_bit);

// Doubles of working area any kernel needs for these taps.
std::int64_t block_kernel_scratch_size(const block_taps& taps);

}  // namespace tapline
