#!/usr/bin/env bash
# Writes the players' guide, packaging/windows/README.txt as it goes into the package, to
# standard output (with Unix line ends): the version in place of @VERSION@, and in place of
# @SUPPORT_CONTACT@ the ladder's support contact, or "whoever runs your ladder" when there is
# none.
#
#   scripts/windows-guide.sh VERSION [CONTACT]
set -euo pipefail
version="$1"
contact="${2:-}"
guide="$(dirname "$0")/../packaging/windows/README.txt"

to="whoever runs your ladder"
if [ -n "$contact" ]; then to="your ladder's support, $contact"; fi

while IFS= read -r line || [ -n "$line" ]; do
  line="${line//@VERSION@/$version}"
  printf '%s\n' "${line//@SUPPORT_CONTACT@/"$to"}"
done <"$guide"
