#!/usr/bin/env bash
# Checks the boundary of tapline_rx.dll as objdump -p shows it: the DLL
# exports exactly AMI_Init, AMI_GetWave and AMI_Close, and imports only DLLs
# that every Windows machine has; no C++ or gcc runtime DLL such as
# libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll.
# Usage: check_dll_boundary.sh <objdump> <tapline_rx.dll>
set -euo pipefail
objdump=$1
dll=$2

headers=$("$objdump" -p "$dll")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
               inside && /^[ \t]*\[ *[0-9]+\]/ { print $NF; next }
               { inside = 0 }' <<<"$headers" | sort | xargs)
imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers" | sort -f | xargs)
echo "exports: $exports"
echo "imports: $imports"

status=0
if [[ $exports != "AMI_Close AMI_GetWave AMI_Init" ]]; then
  echo "FAIL: the exports must be exactly AMI_Close AMI_GetWave AMI_Init"
  status=1
fi
for imported in $imports; do
  case ${imported,,} in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *)
      echo "FAIL: imports $imported, which is not a system DLL"
      status=1
      ;;
  esac
done
exit $status
