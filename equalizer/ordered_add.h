#pragma once

namespace tapline {

// When both operands of an addition are NaN, x86 returns the first one, and
// the compiler, which takes + as commutative, may put either operand first.
// Every path adds a term to a running sum through here (the kernels through
// their own vector forms), so the sum is always first and a NaN result keeps
// the same sign and payload on every path. Products need no such care: the
// coefficients are never NaN.
[[gnu::always_inline]] inline double add_to_sum(double sum, double term) {
#if defined(__x86_64__)
  asm("addsd %1, %0" : "+x"(sum) : "x"(term));
  return sum;
#else
  return sum + term;
#endif
}

}  // namespace tapline
