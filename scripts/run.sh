#!/usr/bin/env bash
# Sets up what is missing, builds the program and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/setup.sh; else bash scripts/setup.sh || true; fi
cmake --preset default >/dev/null
cmake --build --preset default --target sc2-versus >/dev/null
exec build/default/src/main/sc2-versus "$@"
