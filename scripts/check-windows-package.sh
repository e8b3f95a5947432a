#!/usr/bin/env bash
# Checks the players' package that scripts/package-windows.sh wrote into dist/: one zip
# holding exactly the program and the guide, its checksum in SHA256SUMS, the guide with
# Windows line ends, its version and support contact written in, and the program inside byte
# for byte the built one, which passes the checks of a shipped program. Unsigned, unless
# --signed-by names the root certificate (PEM) its Authenticode signature must chain to; the
# program without its signature is then byte for byte the built one.
#
#   scripts/check-windows-package.sh [--signed-by ROOT.pem]
set -euo pipefail
cd "$(dirname "$0")/.."
built=build/windows/src/main/sc2-versus.exe
root=""
if [ "${1:-}" = "--signed-by" ]; then root="$2"; fi

fail() {
  echo "check-windows-package: $*" >&2
  exit 1
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)"
contact="$(sed -n 's/^SC2V_SUPPORT_CONTACT:[A-Z]*=//p' build/windows/CMakeCache.txt)"
name="sc2-versus-${version}-windows-x64.zip"
[ "$(ls dist)" = "$(printf '%s\n' SHA256SUMS "$name")" ] || fail "dist/ holds $(ls dist | tr '\n' ' '); expected $name and SHA256SUMS"
[ "$(sed 's/^[0-9a-f]\{64\}  //' dist/SHA256SUMS)" = "$name" ] || fail "SHA256SUMS names more or other than $name"
(cd dist && sha256sum --quiet -c SHA256SUMS) || fail "the checksum of $name does not match"

zip="dist/$name"
[ "$(unzip -Z1 "$zip" | sort)" = "$(printf '%s\n' README.txt sc2-versus.exe)" ] ||
  fail "$name holds $(unzip -Z1 "$zip" | tr '\n' ' '); expected README.txt and sc2-versus.exe"
unzip -tq "$zip" >/dev/null || fail "$name is damaged"
modes="$(unzip -Z "$zip" README.txt sc2-versus.exe | awk '{ print $1, $NF }' | sort -k2)"
[ "$modes" = "$(printf '%s\n' '-rw-r--r-- README.txt' '-rwxr-xr-x sc2-versus.exe')" ] ||
  fail "the entries of $name carry other modes than their own (the builder's umask?): $modes"

inside="$(mktemp -d)"
trap 'rm -rf "$inside"' EXIT
unzip -q "$zip" -d "$inside"
program="$inside/sc2-versus.exe"
if [ -n "$root" ]; then
  osslsigncode verify -CAfile "$root" -in "$program" >"$inside/verify.out" 2>&1 ||
    fail "the program in $name has no signature that chains to $root: $(cat "$inside/verify.out")"
  osslsigncode remove-signature -in "$program" -out "$inside/unsigned.exe" >/dev/null
  program="$inside/unsigned.exe"
elif osslsigncode extract-signature -in "$program" -out "$inside/signature" >/dev/null 2>&1; then
  fail "the program in $name is signed; expected it unsigned"
fi
cmp -s "$program" "$built" || fail "the program in $name is not the one built at $built"
bash scripts/check-windows-exe.sh "$inside/sc2-versus.exe" >/dev/null

guide="$inside/README.txt"
[ -s "$guide" ] || fail "the guide is empty"
[ "$(grep -c $'\r$' "$guide")" = "$(wc -l <"$guide")" ] && [ "$(tail -c 2 "$guide" | od -An -c | tr -d ' ')" = '\r\n' ] ||
  fail "the guide has lines without Windows line ends"
cmp -s <(tr -d '\r' <"$guide") <(bash scripts/windows-guide.sh "$version" "$contact") ||
  fail "the guide is not packaging/windows/README.txt for version $version and the contact \"$contact\""
head -n 3 "$guide" | grep -qx "Version $version"$'\r' || fail "the guide's heading does not name the version $version"
signature=unsigned
if [ -n "$root" ]; then signature="signed, chaining to $root"; fi
echo "check-windows-package: $zip: sc2-versus.exe ($signature) and README.txt, checksum verified"
