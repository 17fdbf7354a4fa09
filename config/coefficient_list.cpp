#include "config/coefficient_list.h"

#include <limits>

#include "memory/allocation.h"

namespace tapline {

coefficient_list::~coefficient_list() { release(values_); }

bool coefficient_list::append(double value) {
  if (count_ == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  if (count_ == capacity_) {
    std::size_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
    void* block = reallocate(values_, grown, sizeof(double));
    if (block == nullptr) return false;
    values_ = static_cast<double*>(block);
    capacity_ = grown;
  }
  values_[count_++] = value;
  return true;
}

double* coefficient_list::copy_out() const { return allocate_copy(values_, count_); }

}  // namespace tapline
