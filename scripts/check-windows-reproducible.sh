#!/usr/bin/env bash
# Checks that the shipped Windows program is reproducible: builds it once more, from the same
# sources with the same settings (arguments go to CMake, as for scripts/build-windows.sh) in a
# build folder of its own, and compares it byte for byte with build/windows's.
set -euo pipefail
cd "$(dirname "$0")/.."
again=build/windows-again

cmake --preset windows --fresh -B "$again" "$@" >/dev/null
nice cmake --build "$again" --target sc2-versus >/dev/null
first=build/windows/src/main/sc2-versus.exe
second="$again/src/main/sc2-versus.exe"
cmp "$first" "$second" || {
  echo "check-windows-reproducible: two builds of the same sources differ: $first and $second" >&2
  exit 1
}
echo "check-windows-reproducible: a second build in $again is byte for byte $first ($(sha256sum <"$first" | cut -c1-16)...)"
