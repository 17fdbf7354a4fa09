// The x86-64 kernels. Only the AVX2 entry point carries the AVX2 target, so
// nothing else in the library may use an instruction an older CPU lacks. No
// entry point enables FMA: each product is rounded before it is added.
#include "equalizer/x86_kernels.h"

#if defined(__x86_64__)

#include "equalizer/ordered_add.h"
#include "equalizer/staged_lanes.h"

namespace tapline {

namespace {

// The adds name the running sum as the first operand: the destination of the
// two-operand SSE2 form, the first source of the three-operand AVX form.
struct sse2_lanes {
  using vector = double __attribute__((vector_size(16)));
  [[gnu::always_inline]] static void add(double& sum, double term) { sum = add_to_sum(sum, term); }
  [[gnu::always_inline]] static void add(vector& sum, const vector& term) {
    asm("addpd %1, %0" : "+x"(sum) : "x"(term));
  }
};

#if defined(TAPLINE_AVX2_KERNEL)
struct avx2_lanes {
  using vector = double __attribute__((vector_size(32)));
  [[gnu::always_inline]] static void add(double& sum, double term) {
    asm("vaddsd %1, %0, %0" : "+x"(sum) : "x"(term));
  }
  [[gnu::always_inline]] static void add(vector& sum, const vector& term) {
    asm("vaddpd %1, %0, %0" : "+x"(sum) : "x"(term));
  }
};
#endif

}  // namespace

int equalize_block_sse2(const block_taps& taps, double* wave, std::int64_t wave_size, const block_past& past,
                        double* scratch) {
  return staged::equalize_block_lanes<sse2_lanes>(taps, wave, wave_size, past, scratch);
}

bool cpu_runs_sse2() { return true; }

#if defined(TAPLINE_AVX2_KERNEL)
__attribute__((target("avx2"))) int equalize_block_avx2(const block_taps& taps, double* wave,
                                                        std::int64_t wave_size, const block_past& past,
                                                        double* scratch) {
  return staged::equalize_block_lanes<avx2_lanes>(taps, wave, wave_size, past, scratch);
}

bool cpu_runs_avx2() {
  // Safe before the library's constructors have run; the check also covers
  // the system saving the wide registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

}  // namespace tapline

#endif
