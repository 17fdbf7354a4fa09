#!/usr/bin/env bash
# The model's folders depend one way: interface/ builds on config/ and
# equalizer/, which stand side by side and know nothing of interface/ or of
# each other, and all three build on memory/, which needs none of them. A
# file that includes against that order fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Each rule: a folder, then the folders its files must not include.
rules=(
  "config interface equalizer"
  "equalizer interface config"
  "memory interface config equalizer"
)

status=0
for rule in "${rules[@]}"; do
  read -r folder forbidden <<< "$rule"
  alternatives=${forbidden// /|}
  if hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($alternatives)/" "$folder"); then
    echo "layering: files under $folder/ must not include anything under $(sed 's|\([a-z]*\)|\1/|g' <<< "$forbidden"):"
    echo "$hits"
    status=1
  fi
done
if [ "$status" -eq 0 ]; then
  echo "layering: interface/ on config/ and equalizer/, all three on memory/; no include against it"
fi
exit "$status"
