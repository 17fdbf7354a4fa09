#include "equalizer/block_kernel.h"

#include <array>

#include "equalizer/equalize_block.h"
#include "equalizer/staged_lanes.h"
#include "equalizer/x86_kernels.h"

namespace tapline {

namespace {

int equalize_block_literal(const block_taps& taps, double* wave, std::int64_t wave_size,
                           const block_past& past, double* /*scratch*/) {
  return equalize_block(taps.samples_per_bit, wave, wave_size, taps.fwd_coeffs, taps.fwd_count,
                        taps.bwd_coeffs, taps.bwd_count, past);
}

bool runs_everywhere() { return true; }

constexpr std::array kKernels {
  block_kernel{"literal", equalize_block_literal, runs_everywhere, 1},
#if defined(__x86_64__)
      block_kernel{"sse2", equalize_block_sse2, cpu_runs_sse2, 2},
#endif
#if defined(TAPLINE_AVX2_KERNEL)
      block_kernel{"avx2", equalize_block_avx2, cpu_runs_avx2, 4},
#endif
};

}  // namespace

std::span<const block_kernel> block_kernels() { return kKernels; }

block_kernel_fn fastest_block_kernel(std::int32_t samples_per_bit) {
  for (auto kernel = kKernels.rbegin(); kernel != kKernels.rend(); ++kernel) {
    if (kernel->lanes <= samples_per_bit && kernel->runs_on_this_cpu()) return kernel->run;
  }
  return equalize_block_literal;
}

std::int64_t block_kernel_scratch_size(const block_taps& taps) { return staged::scratch_size(taps); }

}  // namespace tapline
