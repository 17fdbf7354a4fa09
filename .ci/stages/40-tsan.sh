#!/usr/bin/env bash
# Every test again under ThreadSanitizer (clang), above all the 64-thread
# stress of independent instances and the host's threads: the link's
# overlapping stages, the statistical eye's phases and tune's evaluations.
set -euo pipefail
cmake --workflow --preset tsan
