#!/usr/bin/env bash
# Checks that what the players' guide (packaging/windows/README.txt) quotes as the program's
# output is what the program says: each line indented by exactly four spaces, and each text in
# double quotes, is looked for as a fixed string in the program's sources (src/), or in the
# tests (tests/), which hold whole lines of output where the program builds them from pieces
# (the whole-game tests as regular expressions).
# A "..." stands for a part that changes: the pieces around it are looked for one by one, and
# an error report's "Error: " apart from its message. Texts that are Windows' own are quoted
# in single quotes, and what the player types is indented further, so neither is checked here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
guide="$root/packaging/windows/README.txt"

# The texts the guide quotes, one a line: the indented lines, then the double-quoted texts of
# the rest, a text broken over two lines joined with one space.
quoted() {
  sed -n 's/^    \([^ ].*\)$/\1/p' "$guide"
  grep -v '^    ' "$guide" | sed 's/^ *//' | tr '\n' ' ' | grep -o '"[^"]*"' | sed 's/^"//; s/"$//'
}

# True when `piece` is in the sources as written, with C++'s escapes for \ and ", or as a
# regular expression matching it alone (as the whole-game tests hold the transcript's lines).
found() { # piece
  local escaped="${1//\\/\\\\}"
  escaped="${escaped//\"/\\\"}"
  local pattern
  pattern="$(printf '%s' "$1" | sed 's/[][\\.^$|(){}*+?]/\\&/g')"
  grep -rqF -e "$1" -e "$escaped" -e "$pattern" "$root/src" "$root/tests" --include='*.cpp' --include='*.hpp' --include='*.sh'
}

missing=0
checked=0
while IFS= read -r text; do
  [ -n "$text" ] || continue
  checked=$((checked + 1))
  pieces="${text#Error: }"
  pieces="${pieces//.../$'\n'}"
  while IFS= read -r piece; do
    piece="$(printf '%s' "$piece" | sed 's/^ *//; s/ *$//')"
    [ -z "$piece" ] || found "$piece" || {
      echo "check-guide: the guide quotes \"$text\", but \"$piece\" is not a text of the program" >&2
      missing=$((missing + 1))
    }
  done <<<"$pieces"
done < <(quoted)

[ "$missing" -eq 0 ] || exit 1
echo "check-guide: the $checked texts the guide quotes are the program's"
