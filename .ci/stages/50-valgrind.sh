#!/usr/bin/env bash
# valgrind memcheck over every test of the default build and over a run of
# the host program: no error and no byte lost, definitely, indirectly or
# possibly, with no suppression. Still-reachable blocks are not counted: they
# are the dynamic loader's records of a library a process keeps loaded and
# the shells' own.
set -euo pipefail
options="--error-exitcode=1 --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible"

cmake --build --preset default
# valgrind zero-fills every allocation itself, so the huge-spacing test would
# make it touch gigabytes of history that the model leaves untouched.
if ! ctest --test-dir build/default -T memcheck -j "$(nproc)" -E huge_tap_spacing \
    --overwrite "MemoryCheckCommand=$(command -v valgrind)" \
    --overwrite "MemoryCheckCommandOptions=$options"; then
  grep -L 'ERROR SUMMARY: 0 errors' build/default/Testing/Temporary/MemoryChecker.*.log | xargs -r cat
  exit 1
fi

tapline=build/default/bin/tapline
if [ -x "$tapline" ]; then
  # shellcheck disable=SC2086  # the options are separate words
  valgrind $options "$tapline" demo > /dev/null
  echo "valgrind: $tapline demo clean"
else
  echo "valgrind: no host program at $tapline, its run skipped"
fi
