#!/usr/bin/env bash
# Checks the players' package that scripts/package-windows.sh wrote into dist/: one zip
# holding exactly the program and the guide, its checksum in SHA256SUMS, the guide with
# Windows line ends, and the program inside byte for byte the built one, which passes the
# checks of a shipped program.
set -euo pipefail
cd "$(dirname "$0")/.."
built=build/windows/src/main/sc2-versus.exe

fail() {
  echo "check-windows-package: $*" >&2
  exit 1
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)"
name="sc2-versus-${version}-windows-x64.zip"
[ "$(ls dist)" = "$(printf '%s\n' SHA256SUMS "$name")" ] || fail "dist/ holds $(ls dist | tr '\n' ' '); expected $name and SHA256SUMS"
[ "$(sed 's/^[0-9a-f]\{64\}  //' dist/SHA256SUMS)" = "$name" ] || fail "SHA256SUMS names more or other than $name"
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "the checksum of $name does not match"

zip="dist/$name"
[ "$(unzip -Z1 "$zip" | sort)" = "$(printf '%s\n' README.txt sc2-versus.exe)" ] ||
  fail "$name holds $(unzip -Z1 "$zip" | tr '\n' ' '); expected README.txt and sc2-versus.exe"
unzip -tq "$zip" >/dev/null || fail "$name is damaged"

inside="$(mktemp -d)"
trap 'rm -rf "$inside"' EXIT
unzip -q "$zip" -d "$inside"
cmp -s "$inside/sc2-versus.exe" "$built" || fail "the program in $name is not the one built at $built"
bash scripts/check-windows-exe.sh "$inside/sc2-versus.exe" >/dev/null

guide="$inside/README.txt"
[ -s "$guide" ] || fail "the guide is empty"
[ "$(grep -c $'\r$' "$guide")" = "$(wc -l <"$guide")" ] && [ "$(tail -c 2 "$guide" | od -An -c | tr -d ' ')" = '\r\n' ] ||
  fail "the guide has lines without Windows line ends"
cmp -s <(tr -d '\r' <"$guide") packaging/windows/README.txt || fail "the guide is not packaging/windows/README.txt"
echo "check-windows-package: $zip: sc2-versus.exe and README.txt, checksum verified"
