#!/usr/bin/env bash
# The model's folders depend one way: interface/ builds on config/ and
# equalizer/, which stand side by side and know nothing of interface/ or of
# each other, and all three build on memory/, which needs none of them. The
# host's rooms follow the data: cli/ -> driving/ -> signals/ -> analysis/ ->
# output/, each including only the rooms after it. A file that includes
# against either order fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Each rule: a folder, then the folders its files must not include.
rules=(
  "config interface equalizer"
  "equalizer interface config"
  "memory interface config equalizer"
  "tools/host/driving tools/host/cli"
  "tools/host/signals tools/host/cli tools/host/driving"
  "tools/host/analysis tools/host/cli tools/host/driving tools/host/signals"
  "tools/host/output tools/host/cli tools/host/driving tools/host/signals tools/host/analysis"
)

status=0
for rule in "${rules[@]}"; do
  read -r folder forbidden <<< "$rule"
  alternatives=${forbidden// /|}
  if hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($alternatives)/" "$folder"); then
    echo "layering: files under $folder/ must not include anything under ${forbidden// //, }/:"
    echo "$hits"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "layering: interface/ on config/ and equalizer/, all three on memory/; the host's rooms one way; no include against them"
fi
exit "$status"
