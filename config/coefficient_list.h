#pragma once

#include <cstddef>
#include <cstdint>

namespace tapline {

// A growing list of tap values, kept in the order they were appended. It has
// no fixed capacity: a parameter string may carry any number of values.
class coefficient_list {
 public:
  coefficient_list() = default;
  ~coefficient_list();
  coefficient_list(const coefficient_list&) = delete;
  coefficient_list& operator=(const coefficient_list&) = delete;

  // False when memory runs out or the count would pass the signed 32-bit range.
  bool append(double value);
  std::int32_t count() const { return static_cast<std::int32_t>(count_); }

  // A new zero-filled array of exactly count() values, owned by the caller
  // (release it with tapline::release); an empty list gets an array too.
  // Null when it cannot be allocated.
  double* copy_out() const;

 private:
  double* values_ = nullptr;
  std::size_t count_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tapline
