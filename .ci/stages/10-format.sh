#!/usr/bin/env bash
# Every C and C++ source is formatted as .clang-format says.
set -euo pipefail
git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
