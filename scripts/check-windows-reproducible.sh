#!/usr/bin/env bash
# Checks that the shipped Windows program is reproducible: builds it once more, from the same
# sources with the same settings (arguments go to CMake, as for scripts/build-windows.sh) in a
# build folder of its own, against a copy of the Windows libraries at another path (as another
# builder's home folder would hold them), compares it byte for byte with build/windows's, and
# checks that it names none of the builder's own folders.
set -euo pipefail
cd "$(dirname "$0")/.."
again=build/windows-again
libraries="${SC2V_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/sc2-versus/windows-deps}"
elsewhere="$(mktemp -d)"
trap 'rm -rf "$elsewhere"' EXIT
cp -a "$libraries/." "$elsewhere/libraries"

SC2V_WINDOWS_DEPS="$elsewhere/libraries" cmake --preset windows --fresh -B "$again" "$@" >/dev/null
nice cmake --build "$again" --target sc2-versus >/dev/null
first=build/windows/src/main/sc2-versus.exe
second="$again/src/main/sc2-versus.exe"
cmp "$first" "$second" || {
  echo "check-windows-reproducible: two builds of the same sources differ: $first and $second (the libraries at $elsewhere/libraries)" >&2
  exit 1
}
# Nor does it hold where this builder keeps things: their home folder, the clone, the libraries
# (and the folders beside them that they were built in).
for folder in "${HOME:-}" "$PWD" "$libraries"; do
  if [ ${#folder} -gt 1 ] && grep -qF "$folder" "$first"; then
    echo "check-windows-reproducible: $first holds the builder's folder $folder" >&2
    exit 1
  fi
done
echo "check-windows-reproducible: a second build in $again, against the libraries copied elsewhere, is byte for byte $first ($(sha256sum <"$first" | cut -c1-16)...)"
