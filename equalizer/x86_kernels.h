#pragma once

#include "equalizer/block_kernel.h"

#if defined(__x86_64__)

// The AVX2 kernel pins the operand order of its adds with 256-bit inline
// assembly, which clang accepts only inside AVX2 functions: clang builds
// (not the shipped one) leave the kernel out rather than lose bit-exactness.
#if !defined(__clang__)
#define TAPLINE_AVX2_KERNEL 1
#endif

namespace tapline {

// Two samples per instruction: SSE2 is part of every x86-64 CPU.
int equalize_block_sse2(const block_taps& taps, double* wave, std::int64_t wave_size, const block_past& past,
                        double* scratch);
bool cpu_runs_sse2();

#if defined(TAPLINE_AVX2_KERNEL)
// Four samples per instruction; only for CPUs (and systems) that run AVX2.
int equalize_block_avx2(const block_taps& taps, double* wave, std::int64_t wave_size, const block_past& past,
                        double* scratch);
bool cpu_runs_avx2();
#endif

}  // namespace tapline

#endif
