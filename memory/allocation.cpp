#include "memory/allocation.h"

#include <cstdint>
#include <cstdlib>

namespace tapline {

#if defined(TAPLINE_ALLOCATION_FAILURE_INJECTION)
thread_local long allocations_until_failure = 0;
#endif

namespace {
bool product_fits(std::size_t count, std::size_t size) { return size == 0 || count <= SIZE_MAX / size; }

bool injected_failure() {
#if defined(TAPLINE_ALLOCATION_FAILURE_INJECTION)
  return allocations_until_failure > 0 && --allocations_until_failure == 0;
#else
  return false;
#endif
}
}  // namespace

void* allocate_zeroed(std::size_t count, std::size_t size) {
  if (!product_fits(count, size) || injected_failure()) return nullptr;
  // calloc(0, n) may return null; one byte keeps "null means failure" true.
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

void* reallocate(void* block, std::size_t count, std::size_t size) {
  if (!product_fits(count, size) || injected_failure()) return nullptr;
  std::size_t bytes = count * size;
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void release(void* block) { std::free(block); }

}  // namespace tapline
