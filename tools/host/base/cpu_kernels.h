#pragma once

#include <cstddef>

// Choosing among kernels that give the same bits in wider or narrower SIMD
// lanes: each kernel carries its own target attribute on its entry point
// only, and runs where the CPU has what that target needs.
namespace tapline::host {

inline bool runs_everywhere() { return true; }

#if defined(__x86_64__)
inline bool cpu_runs_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
inline bool cpu_runs_avx512f() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f");
}
// F for the lanes, DQ for comparisons turned into masks of -1 and 0.
inline bool cpu_runs_avx512dq() { return cpu_runs_avx512f() && __builtin_cpu_supports("avx512dq"); }
#endif

// The last kernel of a table, plainest first, that this CPU runs (each
// kernel's runs_on_this_cpu() says); the first when none does.
template <class Kernel, std::size_t Count>
const Kernel& fastest_runnable(const Kernel (&kernels)[Count]) {
  for (std::size_t i = Count; i-- > 0;)
    if (kernels[i].runs_on_this_cpu()) return kernels[i];
  return kernels[0];
}

}  // namespace tapline::host
