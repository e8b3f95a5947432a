#!/usr/bin/env bash
# Builds the Windows program as scripts/build-windows.sh does (arguments go to CMake, for the
# build-time settings: -DSC2V_SERVER_HOST=... and so on) and packages it for players:
# dist/sc2-versus-<version>-windows-x64.zip, holding sc2-versus.exe and the player's guide
# README.txt (with Windows line ends, the version and the support contact written in), and
# dist/SHA256SUMS, the zip's checksum.
#
# The program is signed (Authenticode, with osslsigncode) before it is zipped when
# SC2V_SIGN_PKCS12 names the ladder's code-signing certificate and its private key, a PKCS#12
# file. Its password comes from the file SC2V_SIGN_PASSWORD_FILE names, or from the variable
# SC2V_SIGN_PASSWORD; it never goes on a command line. The signature carries a time stamp
# from SC2V_SIGN_TIMESTAMP_URL (an RFC 3161 service) when that is set, and none otherwise, so
# that signing needs no network. Without SC2V_SIGN_PKCS12 the program goes in unsigned.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${SC2V_SIGN_PKCS12:-}" ]; then
  [ -r "$SC2V_SIGN_PKCS12" ] || { echo "package-windows: SC2V_SIGN_PKCS12 names no readable file: $SC2V_SIGN_PKCS12" >&2; exit 2; }
  if [ -z "${SC2V_SIGN_PASSWORD_FILE:-}" ] && [ -z "${SC2V_SIGN_PASSWORD+set}" ]; then
    echo "package-windows: SC2V_SIGN_PKCS12 is set without SC2V_SIGN_PASSWORD_FILE or SC2V_SIGN_PASSWORD" >&2
    exit 2
  fi
  command -v osslsigncode >/dev/null || { echo "package-windows: signing needs osslsigncode (scripts/setup.sh)" >&2; exit 2; }
fi

bash scripts/build-windows.sh "$@"

cache=build/windows/CMakeCache.txt
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")"
contact="$(sed -n 's/^SC2V_SUPPORT_CONTACT:[A-Z]*=//p' "$cache")"
name="sc2-versus-${version}-windows-x64.zip"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
built=build/windows/src/main/sc2-versus.exe

if [ -n "${SC2V_SIGN_PKCS12:-}" ]; then
  password="${SC2V_SIGN_PASSWORD_FILE:-}"
  if [ -z "$password" ]; then
    password="$stage/password"
    (umask 077 && printf '%s' "$SC2V_SIGN_PASSWORD" >"$password")
  fi
  timestamp=()
  if [ -n "${SC2V_SIGN_TIMESTAMP_URL:-}" ]; then timestamp=(-ts "$SC2V_SIGN_TIMESTAMP_URL"); fi
  osslsigncode sign -pkcs12 "$SC2V_SIGN_PKCS12" -readpass "$password" -h sha256 -n sc2-versus \
    "${timestamp[@]}" -in "$built" -out "$stage/sc2-versus.exe" >/dev/null
  rm -f "$stage/password"
  signed="signed with $(basename "$SC2V_SIGN_PKCS12")${timestamp[*]:+, time-stamped}"
else
  cp "$built" "$stage/sc2-versus.exe"
  signed="unsigned: SC2V_SIGN_PKCS12 names no certificate"
fi
if [ -z "$contact" ]; then
  echo "package-windows: warning: no support contact was given (SC2V_SUPPORT_CONTACT): the guide sends players to whoever runs their ladder, and the program names no one to ask for help" >&2
fi
bash scripts/windows-guide.sh "$version" "$contact" | sed 's/$/\r/' >"$stage/README.txt"
# The files carry the time of the commit built, so that the same tree packs to the same zip,
# and modes of their own, not the builder's umask.
if stamp="$(git log -1 --format=%ct 2>/dev/null)"; then
  touch -d "@$stamp" "$stage/sc2-versus.exe" "$stage/README.txt"
fi
chmod 0755 "$stage/sc2-versus.exe"
chmod 0644 "$stage/README.txt"

rm -rf dist
mkdir dist
(cd "$stage" && TZ=UTC zip -q -X "$OLDPWD/dist/$name" sc2-versus.exe README.txt)
(cd dist && sha256sum "$name" >SHA256SUMS)
echo "package-windows: dist/$name ($(stat -c %s "dist/$name") bytes, the program $signed), dist/SHA256SUMS"
