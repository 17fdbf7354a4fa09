#!/usr/bin/env bash
# The model's folders depend one way: interface/ builds on config/ and
# equalizer/, which stand side by side and know nothing of interface/ or of
# each other, and all three build on memory/, which needs none of them. The
# host's rooms form a graph with no arrow back up: base/ under everything;
# signals/ and analysis/ side by side on base/, neither knowing the other;
# tuning/ and report/ on analysis/; render/ on report/; driving/ on
# signals/, analysis/, tuning/ and report/ (it returns data and never
# draws); cli/ on top of everything. A file that includes against these
# rules fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Each rule: a folder, then the folders its files must not include.
rules=(
  "config interface equalizer"
  "equalizer interface config"
  "memory interface config equalizer"
  "tools/host/base tools/host/signals tools/host/analysis tools/host/tuning tools/host/report tools/host/render tools/host/driving tools/host/cli"
  "tools/host/signals tools/host/analysis tools/host/tuning tools/host/report tools/host/render tools/host/driving tools/host/cli"
  "tools/host/analysis tools/host/signals tools/host/tuning tools/host/report tools/host/render tools/host/driving tools/host/cli"
  "tools/host/tuning tools/host/signals tools/host/report tools/host/render tools/host/driving tools/host/cli"
  "tools/host/report tools/host/signals tools/host/tuning tools/host/render tools/host/driving tools/host/cli"
  "tools/host/render tools/host/signals tools/host/analysis tools/host/tuning tools/host/driving tools/host/cli"
  "tools/host/driving tools/host/render tools/host/cli"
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
  echo "layering: interface/ on config/ and equalizer/, all three on memory/; the host's rooms a graph with no arrow back up"
fi
exit "$status"
