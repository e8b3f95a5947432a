#!/usr/bin/env bash
# Builds the Windows program, build/windows/src/main/sc2-versus.exe: one static, stripped
# program that needs no DLL beyond Windows' own. Sets up what is missing and builds the
# Windows libraries once (kept outside the clone; see scripts/windows-deps.sh). Arguments
# go to CMake, for the build-time settings: -DSC2V_SERVER_HOST=... and so on. Each run takes
# its settings from its own arguments alone: what an earlier run was given is not kept.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/setup.sh; else bash scripts/setup.sh || true; fi
bash scripts/windows-deps.sh

strict=OFF
if [ "${CI:-}" = "true" ] || [ "${SC2V_STRICT:-}" = "1" ]; then strict=ON; fi
cmake --preset windows --fresh -DSC2V_WARNINGS_AS_ERRORS="$strict" "$@" >/dev/null
nice cmake --build --preset windows --target sc2-versus
bash scripts/check-windows-exe.sh build/windows/src/main/sc2-versus.exe
