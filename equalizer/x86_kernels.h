#pragma once

#include "equalizer/block_kernel.h"

#if defined(__x86_64__)

namespace tapline {

// Two samples per instruction: SSE2 is part of every x86-64 CPU.
int equalize_block_sse2(const block_taps& taps, double* wave, std::int64_t wave_size,
                        const block_past& past, double* scratch);
bool cpu_runs_sse2();

// Four samples per instruction; only for CPUs (and systems) that run AVX2.
int equalize_block_avx2(const block_taps& taps, double* wave, std::int64_t wave_size,
                        const block_past& past, double* scratch);
bool cpu_runs_avx2();

}  // namespace tapline

#endif
