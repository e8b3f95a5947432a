#!/usr/bin/env bash
# The Windows program on a console (Wine's, on a terminal) whose code page is not UTF-8: an
# answer typed with letters beyond the code page comes back in the program's own line as the
# same letters, so both reading and writing went through the console as Unicode. The window's
# title names the program. Alone on that console, as a program started from Explorer is on its
# window, the program ends by telling where the record of the game is and holding the window
# until Enter.
# Arguments: the program, Wine's loader.
set -uo pipefail
program="$1"
wine="$2"

no_build="$(mktemp -d)"
mkdir "$no_build/Versions"
# Wine gives a program started from here the prefix's own %LOCALAPPDATA%, from its registry,
# whatever this environment says: the program's state folder there is set aside for the run and
# put back at its end, so that the run leaves no record of its own in the prefix.
state="${WINEPREFIX:-$HOME/.wine}/drive_c/users/$(id -un)/AppData/Local/sc2-versus"
if [ -e "$state" ]; then mv "$state" "$no_build/state" || exit 1; fi

# The terminal speaks UTF-8; this script reads it byte by byte.
coproc CONSOLE { LC_ALL=C.UTF-8 script -qfec "'$wine' '$program'" /dev/null 2>&1; }
exec {from_console}<&"${CONSOLE[0]}" {to_console}>&"${CONSOLE[1]}"
console_pid=$CONSOLE_PID
# However this ends, the terminal and the program on it end with it, and the state folder is
# put back.
put_back() {
  kill "$console_pid" 2>/dev/null
  rm -rf "$state"
  if [ -e "$no_build/state" ]; then mv "$no_build/state" "$state"; fi
  rm -rf "$no_build"
}
trap put_back EXIT
export LC_ALL=C
transcript=""

# Reads the console until `text` has appeared on it (the terminal's control sequences left
# out); fails at the end of output or after a minute.
wait_for() {
  local deadline=$((SECONDS + 60)) chunk shown
  while [ "$SECONDS" -lt "$deadline" ]; do
    # What came within half a second, or up to the end of output.
    IFS= read -r -d '' -t 0.5 -N 4096 chunk <&"$from_console"
    local status=$?
    transcript+="$chunk"
    shown="$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' <<<"$transcript")"
    [[ "$shown" == *"$1"* ]] && return 0
    [ "$status" -gt 128 ] || [ -n "$chunk" ] || break
  done
  printf 'no "%s" on the console; it shows:\n%s\n' "$1" "$shown" >&2
  exit 1
}

prompt='Enter your StarCraft II installation path:'
answer=$'C:/Jeux/\xc5\x99\xc3\xa9 \xce\xa9'
wait_for "$prompt"
# The console tells the terminal the window's title with an operating system command.
if [[ "$transcript" != *$'\e]0;sc2-versus '* ]]; then
  printf 'no window title "sc2-versus ..." on the console; it shows:\n%s\n' "$transcript" >&2
  exit 1
fi
printf '%s\r' "$answer" >&"$to_console"
wait_for $'Path does not exist: C:\\Jeux\\\xc5\x99\xc3\xa9 \xce\xa9'
wait_for "$prompt"
printf 'C:/windows\r' >&"$to_console"
wait_for 'Not a StarCraft II installation (no Versions folder): C:\windows'
wait_for "$prompt"
# An installation without the game build, on Wine's drive for the machine's root.
printf 'Z:%s\r' "$no_build" >&"$to_console"
wait_for 'StarCraft II version Base75689 not found.'
# The terminal wraps the path; its start is enough.
wait_for 'The record of this game is in C:\'
wait_for 'Press Enter to close this window.'
sleep 1
if ! kill -0 "$console_pid" 2>/dev/null; then
  printf 'the program did not wait for Enter; the console shows:\n%s\n' "$transcript" >&2
  exit 1
fi
printf '\r' >&"$to_console"
# Its end closes the terminal, whose status is the program's.
for _ in $(seq 120); do kill -0 "$console_pid" 2>/dev/null || break; sleep 0.5; done
wait "$console_pid"
status=$?
if [ "$status" -ne 1 ]; then
  printf 'the program ended with status %s after Enter, not 1; the console shows:\n%s\n' "$status" "$transcript" >&2
  exit 1
fi
