#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite: the source's format, the
# program alone with CMake's default generator, the plain build, then everything again under the address and
# undefined-behaviour sanitizers, then the concurrent tests under the thread sanitizer, then
# the Windows build under Wine, then each fuzz target for 30 seconds. Prints each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/setup.sh; else bash scripts/setup.sh || true; fi

# Warnings are errors in CI, and wherever SC2V_STRICT=1.
strict=OFF
if [ "${CI:-}" = "true" ] || [ "${SC2V_STRICT:-}" = "1" ]; then strict=ON; fi

timings=()
running="" started=0
timing() { # name seconds
  printf '%-10s %5d s' "$1" "$2"
}
stage() { # name command...
  running="$1" started=$SECONDS
  shift
  "$@"
  timings+=("$(timing "$running" $((SECONDS - started)))")
  running=""
}

# The program as a packager builds it: CMake's default generator and build type, no tests.
any_generator() {
  echo "== make: configure and build the program with the default generator"
  cmake -S . -B build/make -G "Unix Makefiles" -DSC2V_BUILD_TESTS=OFF -DSC2V_WARNINGS_AS_ERRORS="$strict" >/dev/null
  cmake --build build/make -j "$(nproc)" >/dev/null
}

# Every C++ source as .clang-format lays it out (scripts/format.sh lays the tree out).
format_check() {
  echo "== format: check the C++ sources' layout"
  git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
}

preset() { # name
  echo "== $1: configure and build"
  cmake --preset "$1" -DSC2V_WARNINGS_AS_ERRORS="$strict" >/dev/null
  cmake --build --preset "$1"
  echo "== $1: test"
  ctest --preset "$1" -j "$(nproc)"
}

# The stages' times, printed at the end, and also when a stage fails.
print_timings() {
  [ -z "$running" ] || timings+=("$(timing "$running" $((SECONDS - started)))  failed")
  echo "== stages"
  printf '%s\n' "${timings[@]}"
}
trap print_timings EXIT

presets=(${SC2V_TEST_PRESETS:-format make default asan tsan windows fuzz})
for name in "${presets[@]}"; do
  case "$name" in
    format) stage format format_check ;;
    make) stage make any_generator ;;
    windows) stage windows bash scripts/test-windows.sh "$strict" ;;
    # The fuzz targets run for a bounded time each rather than as tests.
    fuzz) stage fuzz bash scripts/fuzz.sh "${SC2V_FUZZ_SECONDS:-30}" ;;
    *) stage "$name" preset "$name" ;;
  esac
done
