#include "interface/allocation.h"

#include <cstdint>
#include <cstdlib>

namespace tapline {

namespace {
bool product_fits(std::size_t count, std::size_t size) { return size == 0 || count <= SIZE_MAX / size; }
}  // namespace

void* allocate_zeroed(std::size_t count, std::size_t size) {
  if (!product_fits(count, size)) return nullptr;
  // calloc(0, n) may return null; one byte keeps "null means failure" true.
  if (count == 0 || size == 0) return std::calloc(1, 1);
  return std::calloc(count, size);
}

void* reallocate(void* block, std::size_t count, std::size_t size) {
  if (!product_fits(count, size)) return nullptr;
  std::size_t bytes = count * size;
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void release(void* block) { std::free(block); }

}  // namespace tapline
