#!/usr/bin/env bash
# Renders a report page in headless Chromium: the page must keep every
# inline picture once the browser has parsed it, and must draw.
# Usage: render_page.sh WORK_DIR PAGE COMMAND... (COMMAND writes PAGE)
# Exits 77 (skipped) when Chromium is not installed.
set -euo pipefail
work=$1
page=$2
shift 2

browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "SKIP: chromium is not installed (Debian package chromium)"
  exit 77
fi

mkdir -p "$work"
shot="$work/report_page.png"
rm -f "$shot" "$page"
"$@" >"$work/command.log"

# Chromium wants a writable profile and home, also when run as root.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
export HOME="$profile"
run_browser() {
  timeout 60 "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$profile" \
    --hide-scrollbars "$@" 2>"$work/chromium.log"
}

run_browser --dump-dom "file://$page" >"$work/dom.html"
written=$(grep -o '<svg' "$page" | wc -l)
parsed=$(grep -o '<svg' "$work/dom.html" | wc -l)
if [ "$written" -eq 0 ] || [ "$written" -ne "$parsed" ]; then
  echo "the page holds $written <svg> elements, the browser's DOM $parsed"
  exit 1
fi

run_browser --screenshot="$shot" --window-size=1200,2000 "file://$page" >/dev/null
if [ ! -s "$shot" ] || [ "$(head -c 8 "$shot" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
  echo "no PNG screenshot at $shot"
  exit 1
fi
echo "rendered $written pictures' <svg> elements; screenshot $shot"
