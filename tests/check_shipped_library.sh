#!/usr/bin/env bash
# Checks what a simulator's loader sees in the shipped model library:
# exactly the three AMI_ entry points, and (with --check-runtime) no C++ or
# gcc runtime among its needed libraries.
set -euo pipefail
library=$1
mode=${2:---check-runtime}

exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort | tr '\n' ' ')
if [ "$exported" != "AMI_Close AMI_GetWave AMI_Init " ]; then
  echo "exported symbols: $exported"
  exit 1
fi

if [ "$mode" = --check-runtime ]; then
  needed=$(readelf -d "$library" | awk '/NEEDED/ {print $5}' | tr -d '[]' | sort | tr '\n' ' ')
  for lib in $needed; do
    case "$lib" in
      libc.so.*|libm.so.*|ld-linux*) ;;
      *) echo "needs $lib (only libc and libm are allowed): $needed"; exit 1 ;;
    esac
  done
fi
echo "exports: $exported"
