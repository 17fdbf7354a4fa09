#include "tools/host/analysis/statistical_eye_internal.h"

#include <algorithm>

#include "tools/host/base/worker_threads.h"

// The statistical eye's independent pieces of work (offsets, phases,
// shifts) spread over the threads the run asks for.
namespace tapline::host::statistical_eye_internal {

int worker_count(unsigned threads, int items) {
  auto count = static_cast<unsigned>(threads_to_use(static_cast<int>(threads)));
  return static_cast<int>(std::min(count, static_cast<unsigned>(std::max(items, 1))));
}

void for_each_item(int items, unsigned threads, const std::function<void(int)>& work) {
  int stride = worker_count(threads, items);
  run_on_threads(stride, [&](int t) {
    for (int i = t; i < items; i += stride) work(i);
  });
}

}  // namespace tapline::host::statistical_eye_internal
