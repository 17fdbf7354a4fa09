#include "tools/host/base/worker_threads.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace tapline::host {

int cores_available() {
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tapline::host
