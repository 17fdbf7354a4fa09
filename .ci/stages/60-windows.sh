#!/usr/bin/env bash
# The Windows x64 model: tapline_rx.dll and the Windows test program
# cross-built with mingw-w64, the DLL's exports and imports checked, and the
# tests run under wine64 with a private wine prefix inside build/windows
# (WINEDEBUG=-all, no display). mingw-w64 and wine64 come from .ci/packages.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
# The wine server of the test run would linger a few seconds; it ends with
# the stage, pass or fail.
wine_prefix="$PWD/build/windows/wineprefix"
trap 'WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver64 -k 2>/dev/null || true' EXIT
cmake --workflow --preset windows
echo "windows stage: $((SECONDS - started)) s"
