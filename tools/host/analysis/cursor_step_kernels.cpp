// The statistical eye's innermost loops: one cursor convolved into the
// ISI's masses, a crosstalk convolved in, and the noise
// convolution's dot products, in two, four or eight lanes. Every lane does
// what the plain loop does, in the same order (for a cursor: two adds, two
// products, their sum, the flush): with no FMA contraction the masses are
// the same to the last bit whichever lanes run. Only the AVX2 and AVX-512
// entry points carry those targets, and they run only where the CPU has them.
#include "tools/host/analysis/statistical_eye_internal.h"

#include <algorithm>
#include <cstring>

#include "tools/host/base/cpu_kernels.h"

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
// same for SSE2, AVX2 and AVX-512.)
// With q = 0 (a cursor of less than a bin) both near bins are in[0]: the
// caller passes 2 near, and (2 near) in[0] is near (in[0] + in[0]) to the
// bit, both doublings being exact (one rounding of the same product).
template <class lanes, bool sub_bin>
[[gnu::always_inline]] inline void step_at(const double* in, int q, double near, double far, double* out) {
  lanes a, c, d;
  std::memcpy(&a, in - q, sizeof a);
  std::memcpy(&c, in - q - 1, sizeof c);
  std::memcpy(&d, in + q + 1, sizeof d);
  lanes sum;
  if constexpr (sub_bin) {
    sum = near * a + far * (c + d);
  } else {
    lanes b;
    std::memcpy(&b, in + q, sizeof b);
    sum = near * (a + b) + far * (c + d);
  }
  flush(sum);
  std::memcpy(out, &sum, sizeof sum);
}

// Two vectors of consecutive outputs, each with its own running sums, so
// that twice as many sums are in flight (and in registers).
template <class lanes>
struct lane_pair {
  lanes low, high;
};

template <class lanes>
[[gnu::always_inline]] inline void flush(lane_pair<lanes>& v) {
  flush(v.low);
  flush(v.high);
}

template <class lanes>
[[gnu::always_inline]] inline void add_to(lanes& sum, const lanes& x) {
  sum = sum + x;
}

template <class lanes>
[[gnu::always_inline]] inline void add_to(lane_pair<lanes>& sum, const lane_pair<lanes>& x) {
  add_to(sum.low, x.low);
  add_to(sum.high, x.high);
}

// kernel[t] times masses[t ..], lane l reading masses + l.
template <class lanes>
[[gnu::always_inline]] inline void product_at(const double* kernel, const double* masses, int t,
                                              lanes& product) {
  lanes m;
  std::memcpy(&m, masses + t, sizeof m);
  product = kernel[t] * m;
}

template <class lanes>
[[gnu::always_inline]] inline void product_at(const double* kernel, const double* masses, int t,
                                              lane_pair<lanes>& product) {
  product_at(kernel, masses, t, product.low);
  product_at(kernel, masses + sizeof(lanes) / sizeof(double), t, product.high);
}

template <class lanes>
[[gnu::always_inline]] inline void add_product(const double* kernel, const double* masses, int t,
                                               lanes& sum) {
  lanes product;
  product_at(kernel, masses, t, product);
  add_to(sum, product);
}

// The dot product of kernel[0 .. taps) with masses[0 .. taps), for one
// output or a vector of consecutive ones (lane l reads masses + l), summed
// as Eigen's dot product of two unaligned maps sums it with SSE2 packets:
// products t = 0, 1, 2, 3 (mod 4) in four running sums over the whole
// packet pairs, then (0 + 2) and (1 + 3), a last single packet into those,
// their sum, and an odd last product. Same additions in the same order, so
// each output is that dot product's bits.
template <class lanes>
[[gnu::always_inline]] inline void dot_at(const double* kernel, int taps, const double* masses, double* out) {
  const int pairs = taps / 2 * 2, quads = taps / 4 * 4;
  lanes sum, s1, s2, s3;
  product_at(kernel, masses, 0, sum);
  if (pairs > 0) {
    product_at(kernel, masses, 1, s1);
    if (pairs > 2) {
      product_at(kernel, masses, 2, s2);
      product_at(kernel, masses, 3, s3);
      for (int t = 4; t < quads; t += 4) {
        add_product(kernel, masses, t, sum);
        add_product(kernel, masses, t + 1, s1);
        add_product(kernel, masses, t + 2, s2);
        add_product(kernel, masses, t + 3, s3);
      }
      add_to(sum, s2);
      add_to(s1, s3);
      if (pairs > quads) {
        add_product(kernel, masses, quads, sum);
        add_product(kernel, masses, quads + 1, s1);
      }
    }
    add_to(sum, s1);
    if (taps > pairs) add_product(kernel, masses, pairs, sum);
  }
  std::memcpy(out, &sum, sizeof sum);
}

// sum += weight * x[0 ..].
template <class lanes>
[[gnu::always_inline]] inline void add_weighted(double weight, const double* x, lanes& sum) {
  lanes v;
  std::memcpy(&v, x, sizeof v);
  sum = sum + weight * v;
}

template <class lanes>
[[gnu::always_inline]] inline void add_weighted(double weight, const double* x, lane_pair<lanes>& sum) {
  add_weighted(weight, x, sum.low);
  add_weighted(weight, x + sizeof(lanes) / sizeof(double), sum.high);
}

template <class lanes>
constexpr int width_of = static_cast<int>(sizeof(lanes) / sizeof(double));

// out[0 ..] = the sum over k, in order, of weights[k] x[-shifts[k] ..],
// flushed, x being +0 outside [0, x_count): the terms that read only there
// (a contiguous run at either end, the shifts being sorted) add exact +0s to
// a sum of non-negative products, and are left out.
template <class lanes>
[[gnu::always_inline]] inline void weighted_sum_at(const double* weights, const int* shifts, int terms,
                                                   const double* x, int x_count, int i, double* out) {
  const int* first = std::lower_bound(shifts, shifts + terms, i - x_count + 1);
  const int* last = std::upper_bound(first, shifts + terms, i + width_of<lanes> - 1);
  lanes sum{};
  for (auto k = static_cast<int>(first - shifts); k < last - shifts; ++k)
    add_weighted(weights[k], x + i - shifts[k], sum);
  flush(sum);
  std::memcpy(out + i, &sum, sizeof sum);
}

// at(widest{}, i) for every block of the widest lanes of i < count, then
// the narrower ones in turn on the rest, then at(0.0, i) one by one.
template <class widest, class... narrower, class block>
[[gnu::always_inline]] inline void in_lanes_from(int& i, int count, block& at) {
  for (; i + width_of<widest> <= count; i += width_of<widest>) at(widest{}, i);
  if constexpr (sizeof...(narrower) > 0) in_lanes_from<narrower...>(i, count, at);
}

template <class... widths, class block>
[[gnu::always_inline]] inline void in_lanes(int count, block at) {
  int i = 0;
  in_lanes_from<widths..., double>(i, count, at);
}

// Each operation for one width of lanes (one double where there is no SIMD);
// the dot products take a pair of them (eight running sums in flight with
// AVX2), a crosstalk's sums two pairs.
template <class lanes, class pair = lanes>
struct lane_operations {
  [[gnu::always_inline]] static void step(const double* in, int q, double near, double far, double* out,
                                          int count) {
    if (q == 0) {
      const double twice_near = 2.0 * near;
      in_lanes<lanes>(
          count, [&](auto width, int i) __attribute__((always_inline)) {
            step_at<decltype(width), true>(in + i, 0, twice_near, far, out + i);
          });
    } else {
      in_lanes<lanes>(
          count, [&](auto width, int i) __attribute__((always_inline)) {
            step_at<decltype(width), false>(in + i, q, near, far, out + i);
          });
    }
  }
  // Eight vectors of outputs at a time: eight running sums in flight; the
  // last outputs a vector at a time.
  [[gnu::always_inline]] static void weighted_sums(const double* weights, const int* shifts, int terms,
                                                   const double* x, int x_count, double* out, int count) {
    in_lanes<lane_pair<lane_pair<pair>>, lanes>(
        count, [&](auto width, int i) __attribute__((always_inline)) {
          weighted_sum_at<decltype(width)>(weights, shifts, terms, x, x_count, i, out);
        });
  }
  [[gnu::always_inline]] static void sliding_dots(const double* kernel, int taps, const double* masses,
                                                  double* out, int count) {
    in_lanes<pair, lanes>(
        count, [&](auto width, int i) __attribute__((always_inline)) {
          dot_at<decltype(width)>(kernel, taps, masses + i, out + i);
        });
  }
};

struct mass_kernels {
  void (*step)(const double*, int, double, double, double*, int);
  void (*weighted_sums)(const double*, const int*, int, const double*, int, double*, int);
  void (*sliding_dots)(const double*, int, const double*, double*, int);
};

#if defined(__x86_64__)

// SSE2 is part of every x86-64 CPU.
using sse2_lanes = double __attribute__((vector_size(16)));
using sse2 = lane_operations<sse2_lanes, lane_pair<sse2_lanes>>;
void step_sse2(const double* in, int q, double near, double far, double* out, int count) {
  sse2::step(in, q, near, far, out, count);
}
void weighted_sums_sse2(const double* weights, const int* shifts, int terms, const double* x, int x_count,
                        double* out, int count) {
  sse2::weighted_sums(weights, shifts, terms, x, x_count, out, count);
}
void sliding_dots_sse2(const double* kernel, int taps, const double* masses, double* out, int count) {
  sse2::sliding_dots(kernel, taps, masses, out, count);
}

using avx2_lanes = double __attribute__((vector_size(32)));
using avx2 = lane_operations<avx2_lanes, lane_pair<avx2_lanes>>;
__attribute__((target("avx2"))) void step_avx2(const double* in, int q, double near, double far, double* out,
                                               int count) {
  avx2::step(in, q, near, far, out, count);
}
__attribute__((target("avx2"))) void weighted_sums_avx2(const double* weights, const int* shifts, int terms,
                                                        const double* x, int x_count, double* out,
                                                        int count) {
  avx2::weighted_sums(weights, shifts, terms, x, x_count, out, count);
}
__attribute__((target("avx2"))) void sliding_dots_avx2(const double* kernel, int taps, const double* masses,
                                                       double* out, int count) {
  avx2::sliding_dots(kernel, taps, masses, out, count);
}

// Eight lanes where the CPU has AVX-512: the same operations, twice as many at once.
using avx512_lanes = double __attribute__((vector_size(64)));
using avx512 = lane_operations<avx512_lanes, lane_pair<avx512_lanes>>;
__attribute__((target("avx512f"))) void step_avx512(const double* in, int q, double near, double far,
                                                    double* out, int count) {
  avx512::step(in, q, near, far, out, count);
}
__attribute__((target("avx512f"))) void weighted_sums_avx512(const double* weights, const int* shifts,
                                                             int terms, const double* x, int x_count,
                                                             double* out, int count) {
  avx512::weighted_sums(weights, shifts, terms, x, x_count, out, count);
}
__attribute__((target("avx512f"))) void sliding_dots_avx512(const double* kernel, int taps,
                                                            const double* masses, double* out, int count) {
  avx512::sliding_dots(kernel, taps, masses, out, count);
}

mass_kernels kernels_for_this_cpu() {
  if (cpu_runs_avx512f()) return {step_avx512, weighted_sums_avx512, sliding_dots_avx512};
  if (cpu_runs_avx2()) return {step_avx2, weighted_sums_avx2, sliding_dots_avx2};
  return {step_sse2, weighted_sums_sse2, sliding_dots_sse2};
}

#else

mass_kernels kernels_for_this_cpu() {
  using plain = lane_operations<double>;
  return {plain::step, plain::weighted_sums, plain::sliding_dots};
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

void weighted_sums(const double* weights, const int* shifts, int terms, const double* x, int x_count,
                   double* out, int count) {
  kernels().weighted_sums(weights, shifts, terms, x, x_count, out, count);
}

void sliding_dots(const double* kernel, int taps, const double* masses, double* out, int count) {
  kernels().sliding_dots(kernel, taps, masses, out, count);
}

}  // namespace tapline::host::statistical_eye_internal
