#include "config/parse_parameters.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "config/coefficient_list.h"
#include "config/number_rules.h"
#include "memory/allocation.h"

namespace tapline {

namespace {

constexpr double kDefaultFwd[] = {-0.17, 1.4, 0.33};
constexpr double kDefaultBwd[] = {-0.73, -0.29, -0.07, -0.07, -0.05};

// Splits text at the delimiters strtok would be given (" \n()"), keeping its
// position in the object rather than in hidden static state. Tab and carriage
// return are not delimiters: they stay inside tokens.
class token_scanner {
 public:
  explicit token_scanner(std::string_view text) : text_(text) {}

  bool next(std::string_view& token) {
    std::size_t start = text_.find_first_not_of(kDelimiters, pos_);
    if (start == std::string_view::npos) return false;
    std::size_t end = text_.find_first_of(kDelimiters, start);
    if (end == std::string_view::npos) end = text_.size();
    token = std::string_view(text_.data() + start, end - start);
    pos_ = end;
    return true;
  }

 private:
  static constexpr std::string_view kDelimiters = " \n()";
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool install_default_set(tap_lists& lists) {
  double* fwd = allocate_copy(kDefaultFwd, std::size(kDefaultFwd));
  double* bwd = allocate_copy(kDefaultBwd, std::size(kDefaultBwd));
  if (fwd == nullptr || bwd == nullptr) {
    release(fwd);
    release(bwd);
    return false;
  }
  lists.fwd_coeffs = fwd;
  lists.bwd_coeffs = bwd;
  lists.fwd_count = static_cast<std::int32_t>(std::size(kDefaultFwd));
  lists.bwd_count = static_cast<std::int32_t>(std::size(kDefaultBwd));
  return true;
}

enum class list_mode { none, fwd, bwd };

// Both lists together, so that their total and every tap index stay inside
// the signed 32-bit counts.
constexpr std::int64_t kMaxCoefficients = INT32_MAX - 1;

bool collect_coefficients(std::string_view text, coefficient_list& fwd, coefficient_list& bwd) {
  token_scanner tokens(text);
  std::string_view token;
  if (!tokens.next(token)) return true;  // the root name, skipped unread
  list_mode mode = list_mode::none;
  while (tokens.next(token)) {
    if (token == "fwd") {
      mode = list_mode::fwd;
    } else if (token == "bwd") {
      mode = list_mode::bwd;
    } else if (mode != list_mode::none) {
      double value = parse_number(token);
      // Zero, however written, is dropped: so are words, which read as zero.
      if (value == 0.0) continue;
      if (fwd.count() + std::int64_t{bwd.count()} >= kMaxCoefficients) return false;
      if (!(mode == list_mode::fwd ? fwd : bwd).append(value)) return false;
    }
  }
  return true;
}

bool replace_default_set(tap_lists& lists, const coefficient_list& fwd, const coefficient_list& bwd) {
  double* fwd_values = fwd.copy_out();
  double* bwd_values = bwd.copy_out();
  if (fwd_values == nullptr || bwd_values == nullptr) {
    release(fwd_values);
    release(bwd_values);
    return false;
  }
  release(lists.fwd_coeffs);
  release(lists.bwd_coeffs);
  lists.fwd_coeffs = fwd_values;
  lists.bwd_coeffs = bwd_values;
  lists.fwd_count = fwd.count();
  lists.bwd_count = bwd.count();
  return true;
}

}  // namespace

int parse_parameters(tap_lists* lists, const char* text) {
  if (lists == nullptr || text == nullptr) return 0;
  if (!install_default_set(*lists)) return 0;
  std::fputs("\n>>Default parameter values set ..\n", stdout);
  std::fputs("\n>>Reading parameters from parameter file ..\n", stdout);

  coefficient_list fwd;
  coefficient_list bwd;
  if (!collect_coefficients(text, fwd, bwd)) return 0;
  if (!replace_default_set(*lists, fwd, bwd)) return 0;

  std::printf(">>Configured %d parameter values .. \n", lists->fwd_count + lists->bwd_count);
  return 1;
}

}  // namespace tapline
