#include "tools/host/tuning/tap_search.h"

#include "tools/host/base/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>

namespace tapline::host {

double fixed_sequence::next_signed() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

std::vector<double> values_in_parallel(const std::vector<search_point>& points, unsigned threads,
                                       const std::function<double(const search_point&)>& f) {
  std::vector<double> values(points.size());
  auto count = static_cast<unsigned>(threads_to_use(static_cast<int>(threads)));
  count = std::min<unsigned>(count, static_cast<unsigned>(points.size()));
  std::atomic<std::size_t> next{0};
  run_on_threads(static_cast<int>(count), [&](int) {
    for (std::size_t i = next++; i < points.size(); i = next++) values[i] = f(points[i]);
  });
  return values;
}

namespace {

// The columns of I - 2 v v^T / |v|^2 for a fresh v, or the axes when rotate is false.
std::vector<search_point> directions(std::size_t n, bool rotate, fixed_sequence& sequence) {
  std::vector<search_point> set(n, search_point(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) set[i][i] = 1.0;
  if (!rotate) return set;
  search_point v(n);
  double norm = 0.0;
  for (double& x : v) {
    x = sequence.next_signed();
    norm += x * x;
  }
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) set[i][j] -= 2.0 * v[i] * v[j] / norm;
  return set;
}

class mesh {
 public:
  explicit mesh(const search_box& box) : box_(box) {}

  // x + step * d, d in units of each variable's width, pulled onto the box.
  search_point moved(const search_point& x, const search_point& d, double step) const {
    search_point y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      double width = box_.upper[i] - box_.lower[i];
      y[i] = std::clamp(x[i] + step * d[i] * width, box_.lower[i], box_.upper[i]);
    }
    return y;
  }

  // The last move, in units of each variable's width.
  search_point move_between(const search_point& from, const search_point& to) const {
    search_point d(from.size(), 0.0);
    for (std::size_t i = 0; i < from.size(); ++i) {
      double width = box_.upper[i] - box_.lower[i];
      if (width > 0.0) d[i] = (to[i] - from[i]) / width;
    }
    return d;
  }

 private:
  const search_box& box_;
};

}  // namespace

search_result pattern_search(const batch_objective& objective, const search_box& box,
                             const search_point& start, double start_value, const search_settings& settings) {
  mesh grid(box);
  fixed_sequence sequence;
  search_result result{start, start_value, 0};
  search_point last_move;
  double step = settings.first_step;
  bool rotate = false;
  int failures = 0;  // rounds in a row without a better point
  while (step >= settings.last_step && result.evaluations < settings.max_evaluations) {
    std::vector<search_point> polled;
    if (!last_move.empty()) polled.push_back(grid.moved(result.best, last_move, 1.0));
    for (const search_point& d : directions(start.size(), rotate, sequence)) {
      polled.push_back(grid.moved(result.best, d, step));
      polled.push_back(grid.moved(result.best, d, -step));
    }
    rotate = !rotate;
    std::erase(polled, result.best);  // a poll held at the box's edge
    if (polled.empty()) break;
    std::vector<double> values = objective(polled);
    result.evaluations += static_cast<int>(polled.size());
    auto best = std::max_element(values.begin(), values.end());  // the first of equals
    if (*best > result.value) {
      search_point& chosen = polled[static_cast<std::size_t>(best - values.begin())];
      last_move = grid.move_between(result.best, chosen);
      result.best = chosen;
      result.value = *best;
      failures = 0;
    } else {
      // Both the axes and a rotation have failed at this step: refine.
      last_move.clear();
      if (++failures == 2) {
        step *= 0.5;
        failures = 0;
      }
    }
  }
  return result;
}

point_values values_on_threads(unsigned threads) {
  return [threads](const std::vector<search_point>& points,
                   const std::function<double(const search_point&)>& f) {
    return values_in_parallel(points, threads, f);
  };
}

std::vector<search_result> searches_in_parallel(
    const std::vector<search_point>& starts, const std::vector<double>& start_values, unsigned threads,
    const std::function<batch_objective(const point_values&)>& objective_for, const search_box& box,
    const search_settings& settings) {
  std::vector<search_result> results(starts.size());
  if (starts.empty()) return results;
  auto every = static_cast<unsigned>(threads_to_use(static_cast<int>(threads)));
  auto at_once = std::min<unsigned>(every, static_cast<unsigned>(starts.size()));
  // The searches' own threads work through the tasks as they wait: the pool
  // adds the rest of the threads.
  worker_pool pool(static_cast<int>(every - at_once) + 1);
  point_values shared = [&pool](const std::vector<search_point>& points,
                                const std::function<double(const search_point&)>& f) {
    std::vector<double> values(points.size());
    task_batch batch(pool);
    for (std::size_t i = 0; i < points.size(); ++i) batch.run([&, i] { values[i] = f(points[i]); });
    batch.wait();
    return values;
  };
  std::atomic<std::size_t> next{0};
  run_on_threads(static_cast<int>(at_once), [&](int) {
    batch_objective objective = objective_for(shared);
    for (std::size_t i = next++; i < starts.size(); i = next++)
      results[i] = pattern_search(objective, box, starts[i], start_values[i], settings);
  });
  return results;
}

}  // namespace tapline::host
