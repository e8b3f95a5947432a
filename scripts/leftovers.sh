#!/usr/bin/env bash
# What a run of the tests leaves in the places where the program writes for a player (its
# state folder, its replays), so that the test command can fail on it.
#
#   scripts/leftovers.sh list [--files] PLACE...         what is under the places now
#   scripts/leftovers.sh since LIST [--files] PLACE...   what is new or changed since LIST
#
# `list` prints a line for each entry under each place (the place itself included): its kind,
# size, modification time and path; with --files, for the entries that are no folders only. A
# place that does not exist has no lines. `since` prints the lines of the places now that LIST
# does not hold, that is what was added or changed since, and fails when there are any. The
# two are compared, and not the places taken to be empty, as a developer's own records and
# replays may be there already.
set -euo pipefail

list() { # [--files] place...
  local only=()
  if [ "${1:-}" = --files ]; then
    only=(! -type d)
    shift
  fi
  local place
  for place in "$@"; do
    [ -e "$place" ] || continue
    find "$place" "${only[@]}" -printf '%y %s %T@ %p\n'
  done | LC_ALL=C sort
}

case "${1:-}" in
list)
  shift
  list "$@"
  ;;
since)
  before="$2"
  shift 2
  added=$(LC_ALL=C comm -13 "$before" <(list "$@"))
  if [ -n "$added" ]; then
    echo "leftovers: the run left these in the places where the program writes for a player:" >&2
    echo "$added" >&2
    exit 1
  fi
  ;;
*)
  echo "usage: scripts/leftovers.sh list|since LIST [--files] PLACE..." >&2
  exit 2
  ;;
esac
