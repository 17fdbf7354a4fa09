#!/usr/bin/env bash
# libFuzzer over the model's boundary and the host's .ami and Touchstone readers: each target
# for about a minute, all at once, starting from the committed seed corpus.
# A crash, a leak, a hang or a broken promise fails the stage; the input that
# caused it is kept in build/fuzz/runs/<target>/ and its log is printed.
set -euo pipefail
seconds=60
targets=(parameter_string lifecycle ami_file touchstone)

cmake --preset fuzz
cmake --build --preset fuzz

runs=build/fuzz/runs
rm -rf "$runs"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$runs/$target/corpus"
  "build/fuzz/bin/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$runs/$target/" "$runs/$target/corpus" "fuzz/corpus/$target" \
    > "$runs/$target/log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    executions=$(awk '/^stat::number_of_executed_units/ {print $2}' "$runs/$target/log")
    echo "$target: $executions executions in $seconds s, no fault"
  else
    echo "$target: FAULT"
    tail -n 60 "$runs/$target/log"
    status=1
  fi
done
exit "$status"
