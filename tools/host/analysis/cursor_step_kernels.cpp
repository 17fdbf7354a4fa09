// The statistical eye's innermost loops, one cursor convolved into the
// ISI's masses and a crosstalk's scaled copies added up, as one pass per bin
// in two or four lanes. Every lane does what the plain loop does, in the
// same order (for a cursor: two adds, two products, their sum, the flush): with no FMA contraction the masses
// are the same to the last bit whichever lanes run. Only the AVX2 entry point carries the AVX2 target, and it
// runs only where the CPU has it.
#include "tools/host/analysis/statistical_eye_internal.h"

#include <cstring>

namespace tapline::host::statistical_eye_internal {

namespace {

// A mass below kNegligible flushed to +0.
template <class lanes>
[[gnu::always_inline]] inline void flush(lanes& v) {
  v = v < kNegligible ? lanes{} : v;
}

// The bins out[0 .. n) for one double or a vector of n: near and far weigh
// the two bins on either side of each of the cursor's two copies. (Vectors
// stay in memory and references across these calls, which keeps the ABI the
// same for SSE2 and AVX2.)
template <class lanes>
[[gnu::always_inline]] inline void step_at(const double* in, int q, double near, double far, double* out) {
  lanes a, b, c, d;
  std::memcpy(&a, in - q, sizeof a);
  std::memcpy(&b, in + q, sizeof b);
  std::memcpy(&c, in - q - 1, sizeof c);
  std::memcpy(&d, in + q + 1, sizeof d);
  lanes sum = near * (a + b) + far * (c + d);
  flush(sum);
  std::memcpy(out, &sum, sizeof sum);
}

// sum[0 .. n) += weight * in[0 .. n).
template <class lanes>
[[gnu::always_inline]] inline void add_scaled_at(const double* in, double weight, double* sum) {
  lanes x, s;
  std::memcpy(&x, in, sizeof x);
  std::memcpy(&s, sum, sizeof s);
  s = s + weight * x;
  std::memcpy(sum, &s, sizeof s);
}

template <class lanes>
[[gnu::always_inline]] inline void flush_at(double* masses) {
  lanes m;
  std::memcpy(&m, masses, sizeof m);
  flush(m);
  std::memcpy(masses, &m, sizeof m);
}

// The dot product of kernel[0 .. taps) with masses[0 .. taps), for one
// output or a vector of consecutive ones (lane l reads masses + l), summed
// as Eigen's dot product of two unaligned maps sums it with SSE2 packets:
// products t = 0, 1, 2, 3 (mod 4) in four running sums over the whole
// packet pairs, then (0 + 2) and (1 + 3), a last single packet into those,
// their sum, and an odd last product. Same additions in the same order, so
// each output is that dot product's bits.
template <class lanes>
[[gnu::always_inline]] inline lanes product_at(const double* kernel, const double* masses, int t) {
  lanes m;
  std::memcpy(&m, masses + t, sizeof m);
  return kernel[t] * m;
}

template <class lanes>
[[gnu::always_inline]] inline void dot_at(const double* kernel, int taps, const double* masses, double* out) {
  const int pairs = taps / 2 * 2, quads = taps / 4 * 4;
  lanes sum = product_at<lanes>(kernel, masses, 0);
  if (pairs > 0) {
    lanes s1 = product_at<lanes>(kernel, masses, 1);
    if (pairs > 2) {
      lanes s2 = product_at<lanes>(kernel, masses, 2), s3 = product_at<lanes>(kernel, masses, 3);
      for (int t = 4; t < quads; t += 4) {
        sum = sum + product_at<lanes>(kernel, masses, t);
        s1 = s1 + product_at<lanes>(kernel, masses, t + 1);
        s2 = s2 + product_at<lanes>(kernel, masses, t + 2);
        s3 = s3 + product_at<lanes>(kernel, masses, t + 3);
      }
      sum = sum + s2;
      s1 = s1 + s3;
      if (pairs > quads) {
        sum = sum + product_at<lanes>(kernel, masses, quads);
        s1 = s1 + product_at<lanes>(kernel, masses, quads + 1);
      }
    }
    sum = sum + s1;
    if (taps > pairs) sum = sum + product_at<lanes>(kernel, masses, pairs);
  }
  std::memcpy(out, &sum, sizeof sum);
}

// at<lanes>(i) for every block of lanes of i < count, then at<double>(i) for the rest.
template <class lanes, class block>
[[gnu::always_inline]] inline void in_lanes(int count, block at) {
  constexpr int width = static_cast<int>(sizeof(lanes) / sizeof(double));
  int i = 0;
  for (; i + width <= count; i += width) at(lanes{}, i);
  for (; i < count; ++i) at(0.0, i);
}

// A vector of twice the lanes (two registers' worth); one double stays one.
template <class lanes>
struct twice {
  using type = double __attribute__((vector_size(2 * sizeof(lanes))));
};
template <>
struct twice<double> {
  using type = double;
};

// Each operation for one width of lanes (one double where there is no SIMD).
template <class lanes>
struct lane_operations {
  [[gnu::always_inline]] static void step(const double* in, int q, double near, double far, double* out,
                                          int count) {
    in_lanes<lanes>(
        count, [&](auto width, int i) __attribute__((always_inline)) {
          step_at<decltype(width)>(in + i, q, near, far, out + i);
        });
  }
  [[gnu::always_inline]] static void add_scaled(const double* in, double weight, double* sum, int count) {
    in_lanes<lanes>(
        count, [&](auto width, int i) __attribute__((always_inline)) {
          add_scaled_at<decltype(width)>(in + i, weight, sum + i);
        });
  }
  // Two vectors of outputs at a time: eight running sums in flight.
  [[gnu::always_inline]] static void sliding_dots(const double* kernel, int taps, const double* masses,
                                                  double* out, int count) {
    using pair = typename twice<lanes>::type;
    in_lanes<pair>(
        count, [&](auto width, int i) __attribute__((always_inline)) {
          dot_at<decltype(width)>(kernel, taps, masses + i, out + i);
        });
  }
  [[gnu::always_inline]] static void flush_all(double* masses, int count) {
    in_lanes<lanes>(
        count, [&](auto width, int i)
                   __attribute__((always_inline)) { flush_at<decltype(width)>(masses + i); });
  }
};

struct mass_kernels {
  void (*step)(const double*, int, double, double, double*, int);
  void (*add_scaled)(const double*, double, double*, int);
  void (*flush_all)(double*, int);
  void (*sliding_dots)(const double*, int, const double*, double*, int);
};

#if defined(__x86_64__)

// SSE2 is part of every x86-64 CPU.
using sse2 = lane_operations<double __attribute__((vector_size(16)))>;
void step_sse2(const double* in, int q, double near, double far, double* out, int count) {
  sse2::step(in, q, near, far, out, count);
}
void add_scaled_sse2(const double* in, double weight, double* sum, int count) {
  sse2::add_scaled(in, weight, sum, count);
}
void flush_sse2(double* masses, int count) { sse2::flush_all(masses, count); }
void sliding_dots_sse2(const double* kernel, int taps, const double* masses, double* out, int count) {
  sse2::sliding_dots(kernel, taps, masses, out, count);
}

using avx2 = lane_operations<double __attribute__((vector_size(32)))>;
__attribute__((target("avx2"))) void step_avx2(const double* in, int q, double near, double far, double* out,
                                               int count) {
  avx2::step(in, q, near, far, out, count);
}
__attribute__((target("avx2"))) void add_scaled_avx2(const double* in, double weight, double* sum,
                                                     int count) {
  avx2::add_scaled(in, weight, sum, count);
}
__attribute__((target("avx2"))) void flush_avx2(double* masses, int count) { avx2::flush_all(masses, count); }
__attribute__((target("avx2"))) void sliding_dots_avx2(const double* kernel, int taps, const double* masses,
                                                       double* out, int count) {
  avx2::sliding_dots(kernel, taps, masses, out, count);
}

mass_kernels kernels_for_this_cpu() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return {step_avx2, add_scaled_avx2, flush_avx2, sliding_dots_avx2};
  return {step_sse2, add_scaled_sse2, flush_sse2, sliding_dots_sse2};
}

#else

mass_kernels kernels_for_this_cpu() {
  using plain = lane_operations<double>;
  return {plain::step, plain::add_scaled, plain::flush_all, plain::sliding_dots};
}

#endif

const mass_kernels& kernels() {
  static const mass_kernels chosen = kernels_for_this_cpu();
  return chosen;
}

}  // namespace

void cursor_step(const double* in, int q, double near, double far, double* out, int count) {
  kernels().step(in, q, near, far, out, count);
}

void add_scaled(const double* in, double weight, double* sum, int count) {
  kernels().add_scaled(in, weight, sum, count);
}

void flush_negligible(double* masses, int count) { kernels().flush_all(masses, count); }

void sliding_dots(const double* kernel, int taps, const double* masses, double* out, int count) {
  kernels().sliding_dots(kernel, taps, masses, out, count);
}

}  // namespace tapline::host::statistical_eye_internal
