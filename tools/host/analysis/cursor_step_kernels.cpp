// The statistical eye's innermost loop, one cursor convolved into the ISI's
// masses, as one pass per bin in two or four lanes. Every lane does what the
// plain loop does, in the same order (two adds, two products, their sum, the
// flush): with no FMA contraction the masses are the same to the last bit
// whichever lanes run. Only the AVX2 entry point carries the AVX2 target, and
// it runs only where the CPU has it.
#include "tools/host/analysis/statistical_eye_internal.h"

#include <cstring>

namespace tapline::host::statistical_eye_internal {

namespace {

// The bins out[0 .. n) for one double or a vector of n: near and far weigh
// the two bins on either side of each of the cursor's two copies; a mass
// below kNegligible is flushed to +0. (Vectors stay in memory and
// references across these calls, which keeps the ABI the same for SSE2 and AVX2.)
template <class lanes>
[[gnu::always_inline]] inline void step_at(const double* in, int q, double near, double far, double* out) {
  lanes a, b, c, d;
  std::memcpy(&a, in - q, sizeof a);
  std::memcpy(&b, in + q, sizeof b);
  std::memcpy(&c, in - q - 1, sizeof c);
  std::memcpy(&d, in + q + 1, sizeof d);
  lanes sum = near * (a + b) + far * (c + d);
  lanes kept = sum < kNegligible ? lanes{} : sum;
  std::memcpy(out, &kept, sizeof kept);
}

// out[i] for i < count from the bins i +- q and i +- (q + 1) of `in`.
template <class lanes>
[[gnu::always_inline]] inline void step_in_lanes(const double* in, int q, double near, double far,
                                                 double* out, int count) {
  constexpr int width = static_cast<int>(sizeof(lanes) / sizeof(double));
  int i = 0;
  for (; i + width <= count; i += width) step_at<lanes>(in + i, q, near, far, out + i);
  for (; i < count; ++i) step_at<double>(in + i, q, near, far, out + i);
}

using step_kernel = void (*)(const double*, int, double, double, double*, int);

#if defined(__x86_64__)

// SSE2 is part of every x86-64 CPU.
void step_sse2(const double* in, int q, double near, double far, double* out, int count) {
  step_in_lanes<double __attribute__((vector_size(16)))>(in, q, near, far, out, count);
}

__attribute__((target("avx2"))) void step_avx2(const double* in, int q, double near, double far, double* out,
                                               int count) {
  step_in_lanes<double __attribute__((vector_size(32)))>(in, q, near, far, out, count);
}

step_kernel kernel_for_this_cpu() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? step_avx2 : step_sse2;
}

#else

void step_plain(const double* in, int q, double near, double far, double* out, int count) {
  step_in_lanes<double>(in, q, near, far, out, count);
}

step_kernel kernel_for_this_cpu() { return step_plain; }

#endif

}  // namespace

void cursor_step(const double* in, int q, double near, double far, double* out, int count) {
  static const step_kernel kernel = kernel_for_this_cpu();
  kernel(in, q, near, far, out, count);
}

}  // namespace tapline::host::statistical_eye_internal
