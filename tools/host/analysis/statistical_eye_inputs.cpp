/*
 * Stops a pulse or settings outside the accepted ranges with a bad_input host_error at the first
 * rule broken, so a caller learns of one problem at a time. The pulse's samples are tested first,
 * then the scalar settings, then each aggressor, since some tests rely on earlier ones having
 * passed. Returning normally means every test held.
 */
#include "tools/host/analysis/statistical_eye_internal.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "tools/host/base/host_error.h"

// What the statistical eye accepts: a pulse and settings it can measure.
namespace tapline::host::statistical_eye_internal {

namespace {

void check(bool ok, const char* problem) {
  if (!ok) throw host_error(exit_code::bad_input, std::string("statistical eye: ") + problem);
}

bool all_finite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

void check_inputs(const path_pulse& pulse, const statistical_eye_settings& s) {
  check(!pulse.samples.empty(), "the pulse response is empty");
  check(all_finite(pulse.samples), "the pulse response holds a value that is not a finite number");
  // Dereferencing needs the non-empty test, and max_element the finite one, as a NaN breaks its
  // ordering. All-negative samples fail here.
  check(*std::max_element(pulse.samples.begin(), pulse.samples.end()) > 0.0,
        "the pulse response's largest sample is not positive");
  check(pulse.samples_per_ui >= 1, "samples per UI must be at least 1");
  check(pulse.sample_interval > 0.0 && std::isfinite(pulse.sample_interval),
        "the sample interval must be positive");
  check(s.amplitude > 0.0 && std::isfinite(s.amplitude), "the amplitude must be positive");
  check(s.noise_rms >= 0.0 && std::isfinite(s.noise_rms), "the noise rms must be zero or positive");
  // A NaN fails these comparisons and infinity the upper bound, so two-sided ranges need no
  // isfinite.
  check(s.ber > 0.0 && s.ber < 0.5, "the BER target must lie between 0 and 0.5");
  check(s.bins_per_swing >= 16, "at least 16 bins per swing are needed");
  check(s.voltage_rows >= 2, "at least 2 voltage rows are needed");
  check(s.rj_ui >= 0.0 && s.rj_ui <= 1.0, "the random jitter must lie between 0 and 1 UI rms");
  check(s.dj_ui >= 0.0 && s.dj_ui <= 4.0, "the deterministic jitter must lie between 0 and 4 UI");
  for (const aggressor_pulse& x : s.aggressors) {
    // With 8 samples per UI, shifts 0 to 7 pass.
    check(x.shift >= 0 && x.shift < pulse.samples_per_ui,
          "an aggressor's shift must lie between 0 and the samples per UI less one");
    // An empty aggressor passes, and none needs a positive sample.
    check(all_finite(x.samples), "an aggressor's pulse holds a value that is not a finite number");
  }
}

}  // namespace tapline::host::statistical_eye_internal
