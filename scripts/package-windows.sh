#!/usr/bin/env bash
# Builds the Windows program as scripts/build-windows.sh does (arguments go to CMake, for the
# build-time settings: -DSC2V_SERVER_HOST=... and so on) and packages it for players:
# dist/sc2-versus-<version>-windows-x64.zip, holding sc2-versus.exe and the player's guide
# README.txt (with Windows line ends), and dist/SHA256SUMS, the zip's checksum.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build-windows.sh "$@"

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)"
name="sc2-versus-${version}-windows-x64.zip"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp build/windows/src/main/sc2-versus.exe "$stage/sc2-versus.exe"
sed 's/$/\r/' packaging/windows/README.txt >"$stage/README.txt"
# The files carry the time of the commit built, so that the same tree packs to the same zip.
if stamp="$(git log -1 --format=%ct 2>/dev/null)"; then
  touch -d "@$stamp" "$stage/sc2-versus.exe" "$stage/README.txt"
fi

rm -rf dist
mkdir dist
(cd "$stage" && TZ=UTC zip -q -X "$OLDPWD/dist/$name" sc2-versus.exe README.txt)
(cd dist && sha256sum "$name" >SHA256SUMS)
echo "package-windows: dist/$name ($(stat -c %s "dist/$name") bytes), dist/SHA256SUMS"
