#!/usr/bin/env bash
# Every test again under ThreadSanitizer (clang), above all the 64-thread
# stress of independent instances.
set -euo pipefail
cmake --workflow --preset tsan
