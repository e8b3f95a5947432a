#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite: the plain build,
# then everything again under the address and undefined-behaviour sanitizers, then the
# concurrent tests under the thread sanitizer, then the Windows build under Wine, then each
# fuzz target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/setup.sh; else bash scripts/setup.sh || true; fi

# Warnings are errors in CI, and wherever SC2V_STRICT=1.
strict=OFF
if [ "${CI:-}" = "true" ] || [ "${SC2V_STRICT:-}" = "1" ]; then strict=ON; fi

presets=(${SC2V_TEST_PRESETS:-default asan tsan windows fuzz})
for preset in "${presets[@]}"; do
  if [ "$preset" = windows ]; then
    bash scripts/test-windows.sh "$strict"
    continue
  fi
  if [ "$preset" = fuzz ]; then
    # The fuzz targets run for a bounded time each rather than as tests.
    bash scripts/fuzz.sh "${SC2V_FUZZ_SECONDS:-30}"
    continue
  fi
  echo "== ${preset}: configure and build"
  cmake --preset "$preset" -DSC2V_WARNINGS_AS_ERRORS="$strict" >/dev/null
  cmake --build --preset "$preset"
  echo "== ${preset}: test"
  ctest --preset "$preset" -j "$(nproc)"
done
