#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite: the source's format, the
# plain build, everything again under the address and undefined-behaviour sanitizers, the
# concurrent tests under the thread sanitizer, the Windows build under Wine, the program alone
# with CMake's default generator, then each fuzz target for 30 seconds. Prints each stage's time.
#
# The builds run one after another in the background, at a lower priority, while each stage's
# tests run as soon as its build is done: the tests spend much of their time waiting (on the
# game's real-time steps, on each other, on Wine), and the builds take what they leave of the
# cores. A build's output goes to build/logs/<stage>.log, shown when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/setup.sh; else bash scripts/setup.sh || true; fi

# Warnings are errors in CI, and wherever SC2V_STRICT=1.
strict=OFF
if [ "${CI:-}" = "true" ] || [ "${SC2V_STRICT:-}" = "1" ]; then strict=ON; fi

# Every C++ source as .clang-format lays it out (scripts/format.sh lays the tree out).
format_check() {
  echo "== format: check the C++ sources' layout"
  git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
}

# The program as a packager builds it: CMake's default generator and build type, no tests.
any_generator() {
  cmake -S . -B build/make -G "Unix Makefiles" -DSC2V_BUILD_TESTS=OFF -DSC2V_WARNINGS_AS_ERRORS="$strict" &&
    cmake --build build/make -j "$(nproc)"
}

preset_build() { # name
  cmake --preset "$1" -DSC2V_WARNINGS_AS_ERRORS="$strict" && cmake --build --preset "$1"
}

preset_test() { # name
  echo "== $1: test"
  ctest --preset "$1" -j "$(nproc)"
}

# What each stage builds, and what it then runs; either may be empty.
build_of() { # stage
  case "$1" in
    make) echo any_generator ;;
    default | asan | tsan) echo "preset_build $1" ;;
    windows) echo "bash scripts/test-windows.sh $strict build" ;;
    fuzz) echo "bash scripts/fuzz.sh --build" ;;
  esac
}
test_of() { # stage
  case "$1" in
    format) echo format_check ;;
    default | asan | tsan) echo "preset_test $1" ;;
    windows) echo "bash scripts/test-windows.sh $strict test package" ;;
    # The fuzz targets run for a bounded time each rather than as tests.
    fuzz) echo "bash scripts/fuzz.sh ${SC2V_FUZZ_SECONDS:-30}" ;;
  esac
}

stages=(${SC2V_TEST_PRESETS:-format default asan tsan windows make fuzz})
for stage in "${stages[@]}"; do
  case "$stage" in
    format | make | default | asan | tsan | windows | fuzz) ;;
    *) echo "test: no stage '$stage' (format default asan tsan windows make fuzz)" >&2; exit 2 ;;
  esac
done

timings=()
record() { # what seconds [remark]
  timings+=("$(printf '%-16s %5d s  %s' "$1" "$2" "${3:-}")")
}

logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.status

# Builds each stage in turn, in the background at a lower priority, and stops at the first
# that fails; each build's status and time go to $logs/<stage>.status.
build_all() {
  renice -n 10 -p "$BASHPID" >/dev/null
  local stage command started status
  for stage in "${stages[@]}"; do
    command=$(build_of "$stage")
    [ -n "$command" ] || continue
    started=$SECONDS status=0
    # shellcheck disable=SC2086 # the command is a function or script and its words
    $command >"$logs/$stage.log" 2>&1 || status=$?
    echo "$status $((SECONDS - started))" >"$logs/$stage.status"
    [ "$status" -eq 0 ] || return "$status"
  done
}

# Waits for the stage's build; fails, showing its output, when it failed.
await_build() { # stage
  [ -n "$(build_of "$1")" ] || return 0
  local result=$logs/$1.status status seconds
  until [ -f "$result" ]; do
    if ! kill -0 "$builder" 2>/dev/null && [ ! -f "$result" ]; then
      echo "== $1: the builds stopped before this one" >&2
      exit 1
    fi
    sleep 1
  done
  read -r status seconds <"$result"
  if [ "$status" -ne 0 ]; then
    cat "$logs/$1.log"
    record "$1 build" "$seconds" failed
    echo "== $1: the build failed (output above, and in $logs/$1.log)" >&2
    exit 1
  fi
  record "$1 build" "$seconds"
}

run_tests() { # stage
  local command started=$SECONDS
  command=$(test_of "$1")
  [ -n "$command" ] || return 0
  # shellcheck disable=SC2086
  if ! $command; then
    record "$1 tests" $((SECONDS - started)) failed
    exit 1
  fi
  record "$1 tests" $((SECONDS - started))
}

kill_tree() { # pid
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

on_exit() {
  if kill -0 "$builder" 2>/dev/null; then kill_tree "$builder"; fi
  echo "== stages (the builds ran in the background, beside the tests)"
  printf '%s\n' "${timings[@]}"
  echo "total            $SECONDS s"
}

echo "== building ${stages[*]} in the background (output in $logs)"
build_all &
builder=$!
trap on_exit EXIT

for stage in "${stages[@]}"; do
  await_build "$stage"
  run_tests "$stage"
done
wait "$builder"
