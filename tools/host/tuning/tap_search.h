#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tapline::host {

using search_point = std::vector<double>;

// splitmix64: a fixed sequence on every platform, unlike the standard
// library's distributions.
class fixed_sequence {
 public:
  explicit fixed_sequence(std::uint64_t seed = 12) : state_(seed) {}
  // Evenly in [-1, 1).
  double next_signed();

 private:
  std::uint64_t state_;
};

// Values of several points at once, in the points' order.
using batch_objective = std::function<std::vector<double>(const std::vector<search_point>&)>;

// f at every point on `threads` threads (0: every core); each value depends
// on its point alone, so the result never depends on the thread count.
std::vector<double> values_in_parallel(const std::vector<search_point>& points, unsigned threads,
                                       const std::function<double(const search_point&)>& f);

struct search_box {
  search_point lower;
  search_point upper;
};

// Steps are fractions of each variable's width (upper - lower).
struct search_settings {
  double first_step = 0.1;
  double last_step = 1e-4;
  int max_evaluations = 4000;
};

struct search_result {
  search_point best;
  double value = 0.0;
  int evaluations = 0;
};

// Maximises the objective inside the box by a mesh-adaptive pattern search:
// each round polls x +- step * d over an orthonormal set of directions d
// (the axes, and on alternate rounds a Householder rotation of them, so that
// a ridge no axis follows does not stall the search), plus the last move
// repeated; it moves to the best polled point that improves (the first in
// poll order among equals), and halves the step after two rounds (axes and
// rotation) without one. The rotations come
// from a fixed seed: the same inputs give the same path. Points beyond the
// box are pulled onto it; -infinity marks a point the caller rejects.
search_result pattern_search(const batch_objective& objective, const search_box& box,
                             const search_point& start, double start_value, const search_settings& settings);

// f at every point of a batch, in the points' order, however the work is
// shared out.
using point_values = std::function<std::vector<double>(const std::vector<search_point>&,
                                                       const std::function<double(const search_point&)>&)>;

// The point_values of values_in_parallel on `threads` threads.
point_values values_on_threads(unsigned threads);

// A pattern search from each start, as many at once as `threads` allows
// (0: every core). The searches share the threads: each point of a
// search's batch is a task on them, and the thread of a search waiting for
// its batch takes on any search's tasks, so that a search left alone at the
// end has the threads of those that have ended. Each result depends on its
// start alone, so the results, in the starts' order, never depend on the
// thread count.
std::vector<search_result> searches_in_parallel(
    const std::vector<search_point>& starts, const std::vector<double>& start_values, unsigned threads,
    const std::function<batch_objective(const point_values&)>& objective_for, const search_box& box,
    const search_settings& settings);

}  // namespace tapline::host
