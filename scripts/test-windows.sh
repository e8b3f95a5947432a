#!/usr/bin/env bash
# The Windows part of the test command: builds the Windows libraries when they are not
# cached, the Windows tests and simulators, and runs them under Wine; beside them, builds the
# shipped program and the players' package, and checks both, signed with a throwaway
# certificate and unsigned, and that a second build of the program is the same bytes.
#
#   scripts/test-windows.sh [ON|OFF] [build] [test] [package]
#
# The first argument turns warnings into errors (OFF by default); the others name the steps
# to take, all three unless named.
set -euo pipefail
cd "$(dirname "$0")/.."
strict="${1:-OFF}"
shift $(($# > 0 ? 1 : 0))
steps=" ${*:-build test package} "

if [[ $steps == *" build "* ]]; then
  bash scripts/windows-deps.sh
  echo "== windows-tests: configure and build"
  cmake --preset windows-tests -DSC2V_WARNINGS_AS_ERRORS="$strict" >/dev/null
  cmake --build --preset windows-tests
fi

run_tests() {
  # One Wine prefix for all the tests, kept with the other cached Windows files; one Wine
  # server for the whole run, so that each test program does not start its own.
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/sc2-versus"
  export WINEPREFIX="${SC2V_WINEPREFIX:-$cache/wine}"
  export WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"
  wine64=/usr/lib/wine/wine64
  wineserver=/usr/lib/wine/wineserver
  "$wineserver" -p 2>/dev/null || true  # it may already run for this prefix
  trap '"$wineserver" -k 2>/dev/null || true' EXIT
  "$wine64" wineboot --init >/dev/null 2>&1
  # wineboot links the user's Documents, Desktop, Downloads and the like to the home folder,
  # where the tests' replays would go: the prefix gets folders of its own instead, which
  # wineboot then leaves as they are.
  local folder user places=()
  for folder in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
  done
  # Where the program writes for a player under Wine; a run that leaves a file there fails.
  # Not its folders: the program makes them as for a player, in a prefix that is the tests'.
  for user in "$WINEPREFIX"/drive_c/users/*; do
    [ "${user##*/}" = Public ] || places+=("$user/Documents/StarCraft II" "$user/AppData/Local/sc2-versus")
  done
  local before
  before=$(mktemp)
  bash scripts/leftovers.sh list --files "${places[@]}" >"$before"
  # Windows without a display (Wine's null driver): the program's hidden window, which hears of
  # the session's end, is made as on Windows, and the tests send it the system's messages.
  "$wine64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  # A prefix made just now takes the driver only once its server starts again.
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  "$wineserver" -p
  # The desktop's process starts with the first program that makes a window, and keeps that
  # program's standard error open for as long as the Wine server runs: started by this program,
  # it keeps none of a test's.
  "$wine64" rundll32.exe user32.dll,MessageBeep </dev/null >/dev/null 2>&1 || true

  echo "== windows-tests: test under Wine"
  # Wine now and then fails to start a program at all (it exits at once, without a word) or
  # to end one after it has listed its tests: the preset runs a test that fails once more, and
  # it must pass then; the same tests run on Linux without a second chance.
  local status=0
  ctest --preset windows-tests -j "$(nproc)" || status=1
  bash scripts/leftovers.sh since "$before" --files "${places[@]}" || status=1
  rm -f "$before"
  return "$status"
}

package() {
  echo "== windows: the shipped program and the players' package, signed with a test certificate, then unsigned"
  bash scripts/check-windows-signing.sh -DSC2V_WARNINGS_AS_ERRORS="$strict"
  # Under a builder's umask that is not the usual one: the package is the same.
  (umask 027 && bash scripts/package-windows.sh -DSC2V_WARNINGS_AS_ERRORS="$strict")
  bash scripts/check-windows-package.sh
  bash scripts/check-windows-reproducible.sh -DSC2V_WARNINGS_AS_ERRORS="$strict"
}

# The package is built and checked beside the tests under Wine, which mostly wait; its output
# is shown once both have ended.
status=0
if [[ $steps == *" package "* ]]; then
  mkdir -p build/logs
  package >build/logs/windows-package.log 2>&1 &
  packaging=$!
fi
if [[ $steps == *" test "* ]]; then run_tests || status=1; fi
if [ -n "${packaging:-}" ]; then
  wait "$packaging" || status=1
  cat build/logs/windows-package.log
fi
exit "$status"
