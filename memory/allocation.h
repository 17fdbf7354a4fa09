#pragma once

#include <cstddef>
#include <cstring>

namespace tapline {

// Every block the model owns comes from here, so that one place decides what
// an allocation failure looks like. New blocks are zero-filled. Returns null on failure,
// also when count * size does not fit in size_t.
void* allocate_zeroed(std::size_t count, std::size_t size);

// Grows (or shrinks) a block from allocate_zeroed, keeping its contents; the
// grown part is not zeroed. Null on failure, in which case the old block is
// still owned by the caller.
void* reallocate(void* block, std::size_t count, std::size_t size);

// Releases a block from allocate_zeroed or reallocate; null is allowed.
void release(void* block);

#if defined(TAPLINE_ALLOCATION_FAILURE_INJECTION)
// Test builds only, never the shipped library: when set to n > 0, the n-th
// allocation from now on this thread fails; 0 lets every allocation through.
extern thread_local long allocations_until_failure;
#endif

template <typename T>
T* allocate_array(std::size_t count) {
  return static_cast<T*>(allocate_zeroed(count, sizeof(T)));
}

// A zero-filled copy of count values; null on failure.
template <typename T>
T* allocate_copy(const T* values, std::size_t count) {
  T* copy = allocate_array<T>(count);
  if (copy != nullptr && count > 0) std::memcpy(copy, values, count * sizeof(T));
  return copy;
}

}  // namespace tapline
