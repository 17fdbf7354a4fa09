#!/usr/bin/env bash
# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer,
# with warnings as errors.
set -euo pipefail
cmake --workflow --preset asan
