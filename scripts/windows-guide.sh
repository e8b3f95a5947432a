#!/usr/bin/env bash
# Writes the players' guide, packaging/windows/README.txt as it goes into the package, to
# standard output (with Unix line ends): the version in place of @VERSION@, and in place of the
# line @SUPPORT_CONTACT@ a paragraph naming the ladder's support contact, or nothing when there
# is none.
#
#   scripts/windows-guide.sh VERSION [CONTACT]
set -euo pipefail
version="$1"
contact="${2:-}"
guide="$(dirname "$0")/../packaging/windows/README.txt"

while IFS= read -r line || [ -n "$line" ]; do
  if [ "$line" = "@SUPPORT_CONTACT@" ]; then
    if [ -n "$contact" ]; then printf '\nYour ladder'\''s support: %s\n' "$contact"; fi
  else
    printf '%s\n' "${line//@VERSION@/$version}"
  fi
done <"$guide"
