#!/usr/bin/env bash
# Checks that a Windows program is what we ship: it imports only Windows' own DLLs (the C
# runtime and the thread library are linked in), it is stripped, it carries its version
# resource (the project's version, as in CMakeLists.txt), its icon and its application
# manifest, and its header holds no link time (0), so that the same commit builds to the same
# bytes.
set -euo pipefail
exe="$1"
objdump=x86_64-w64-mingw32-objdump
root="$(dirname "$0")/.."

fail() {
  echo "check-windows-exe: $exe $*" >&2
  exit 1
}

# Windows' own DLLs that the program and its libraries (Windows Sockets, Schannel) may use.
system_dlls='^(kernel32|msvcrt|ws2_32|mswsock|advapi32|crypt32|bcrypt|secur32|user32|shell32|ole32|ntdll|iphlpapi|normaliz|wldap32|rpcrt4|winmm)\.dll$'

imports="$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
foreign="$(printf '%s\n' "$imports" | tr '[:upper:]' '[:lower:]' | grep -Ev "$system_dlls" || true)"
[ -z "$foreign" ] || fail "needs DLLs that Windows does not have: $foreign"
if "$objdump" -h "$exe" | grep -q '\.debug_' || [ -n "$(x86_64-w64-mingw32-nm "$exe" 2>/dev/null | head -n 1)" ]; then
  fail "is not stripped"
fi

# The COFF header follows the PE signature, whose place is at 0x3c; its time stamp is 8 bytes in.
header="$(od -An -tu4 -j60 -N4 "$exe" | tr -d ' ')"
stamp="$(od -An -tu4 -j$((header + 8)) -N4 "$exe" | tr -d ' ')"
[ "$stamp" = 0 ] || fail "has the link time $stamp ($(date -u -d "@$stamp")) in its header; expected 0, for a reproducible build"

# The version resource (type 16): its fixed part holds the version as numbers, after the
# header and the key "VS_VERSION_INFO" (40 bytes); its strings are UTF-16 texts, each value
# right after its key.
version="$(sed -n 's/^project(sc2-versus VERSION \([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || fail "cannot be checked: no project version in CMakeLists.txt"
IFS=. read -r major minor patch <<<"$version"
resource="$(mktemp)"
trap 'rm -f "$resource"' EXIT
wrestool -x --raw --type=16 "$exe" >"$resource" 2>/dev/null || true
[ -s "$resource" ] || fail "has no version resource"
numbers="$(od -An -tx4 -j40 -N24 "$resource" | tr -s ' \n' ' ')"
printf -v expected ' feef04bd %08x %08x %08x %08x %08x ' $((0x10000)) $((major << 16 | minor)) $((patch << 16)) \
  $((major << 16 | minor)) $((patch << 16))
[ "$numbers" = "$expected" ] || fail "has the version numbers$numbers; expected$expected"
strings="$(x86_64-w64-mingw32-strings -el -n 1 "$resource")"
value() { printf '%s\n' "$strings" | grep -A1 -x "$1" | sed -n 2p; }
for pair in "ProductName=sc2-versus" "FileVersion=$version" "ProductVersion=$version" \
  "OriginalFilename=sc2-versus.exe"; do
  [ "$(value "${pair%%=*}")" = "${pair#*=}" ] || fail "shows ${pair%%=*} \"$(value "${pair%%=*}")\"; expected \"${pair#*=}\""
done
description="$(value FileDescription)"
[ -n "$description" ] || fail "has no description"

# The manifest (type 24, the program's own: 1): runs as the invoking user, declares
# Windows 10 and 11, allows long paths.
manifest="$(wrestool -x --raw --type=24 --name=1 "$exe" 2>/dev/null | tr -d '\r')"
for wanted in 'level="asInvoker"' 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' '>true</longPathAware>'; do
  [[ "$manifest" == *"$wanted"* ]] || fail "has no manifest with $wanted"
done

# The icon: its group (type 14, the first, which Explorer, the taskbar and the console's window
# show) holds the four sizes, each a 32-bit image.
wrestool -x --type=14 "$exe" >"$resource" 2>/dev/null || true
[ -s "$resource" ] || fail "has no icon"
sizes="$(icotool -l "$resource" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=32 .*/\1x\2/p' | sort -n | tr '\n' ' ')"
[ "$sizes" = "16x16 32x32 48x48 256x256 " ] || fail "has an icon of the 32-bit sizes \"$sizes\"; expected 16, 32, 48 and 256 pixels"

echo "check-windows-exe: $exe: $(stat -c %s "$exe") bytes, stripped, no link time, version $version (\"$description\")," \
  "icon of ${sizes% } pixels, manifest, imports: $(printf '%s\n' "$imports" | tr '\n' ' ')"
