#!/usr/bin/env bash
# Checks that a Windows program is what we ship: it imports only Windows' own DLLs (the C
# runtime and the thread library are linked in), and it is stripped.
set -euo pipefail
exe="$1"
objdump=x86_64-w64-mingw32-objdump

# Windows' own DLLs that the program and its libraries (Windows Sockets, Schannel) may use.
system_dlls='^(kernel32|msvcrt|ws2_32|mswsock|advapi32|crypt32|bcrypt|secur32|user32|shell32|ole32|ntdll|iphlpapi|normaliz|wldap32|rpcrt4|winmm)\.dll$'

imports="$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
foreign="$(printf '%s\n' "$imports" | tr '[:upper:]' '[:lower:]' | grep -Ev "$system_dlls" || true)"
if [ -n "$foreign" ]; then
  echo "check-windows-exe: $exe needs DLLs that Windows does not have: $foreign" >&2
  exit 1
fi
if "$objdump" -h "$exe" | grep -q '\.debug_' || [ -n "$(x86_64-w64-mingw32-nm "$exe" 2>/dev/null | head -n 1)" ]; then
  echo "check-windows-exe: $exe is not stripped" >&2
  exit 1
fi
echo "check-windows-exe: $exe: $(stat -c %s "$exe") bytes, stripped, imports: $(printf '%s\n' "$imports" | tr '\n' ' ')"
