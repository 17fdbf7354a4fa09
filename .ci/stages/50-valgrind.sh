#!/usr/bin/env bash
# valgrind memcheck over every test of the default build and over a run of
# the host program: no error and no byte definitely lost, apart from the msg
# text of a failed AMI_Init, which nobody owns (see .ci/valgrind.supp).
set -euo pipefail
options="--error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite --suppressions=$PWD/.ci/valgrind.supp"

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
