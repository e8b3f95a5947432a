#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the whole test suite: the source's format, the
# plain build, everything again under the address and undefined-behaviour sanitizers, the
# concurrent tests under the thread sanitizer, the Windows build under Wine with the players'
# package, the program alone with CMake's default generator, the benchmarks (built, not run),
# and each fuzz target for 30 seconds. Prints each stage's time.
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

# Each stage is a pair of functions, either of which may be missing: build_<stage> builds in
# the background, test_<stage> then runs in the foreground once that build is done.

# Every C++ source as .clang-format lays it out (scripts/format.sh lays the tree out).
test_format() {
  echo "== format: check the C++ sources' layout"
  git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
}

preset_build() { # name [target...]
  local preset=$1
  shift
  local targets=()
  if [ $# -gt 0 ]; then targets=(--target "$@"); fi
  cmake --preset "$preset" -DSC2V_WARNINGS_AS_ERRORS="$strict" && cmake --build --preset "$preset" "${targets[@]}"
}

preset_test() { # name
  echo "== $1: test"
  ctest --preset "$1" -j "$(nproc)"
}

build_default() { preset_build default; }
test_default() { preset_test default; }
build_asan() { preset_build asan; }
test_asan() { preset_test asan; }
build_tsan() { preset_build tsan; }
test_tsan() { preset_test tsan; }

# The Windows tests and simulators, and the players' package (built and checked); then the
# tests under Wine.
build_windows() { bash scripts/test-windows.sh "$strict" build package; }
test_windows() { bash scripts/test-windows.sh "$strict" test; }

# The program as a packager builds it: CMake's default generator and build type, no tests.
build_make() {
  cmake -S . -B build/make -G "Unix Makefiles" -DSC2V_BUILD_TESTS=OFF -DSC2V_WARNINGS_AS_ERRORS="$strict" &&
    cmake --build build/make -j "$(nproc)"
}

# The benchmarks, built (optimised as they are measured) but not run, so that they stay buildable.
build_bench() { preset_build bench client_step_bench relay_bench download_bench soak; }

# The fuzz targets run for a bounded time each rather than as tests.
build_fuzz() { bash scripts/fuzz.sh --build; }
test_fuzz() { bash scripts/fuzz.sh "${SC2V_FUZZ_SECONDS:-30}"; }

# A stage's function of the given kind (build or test), or nothing when it has none.
step_of() { # kind stage
  if declare -F "$1_$2" >/dev/null; then echo "$1_$2"; fi
}

# In the order their builds run: the Windows build early, as its tests are the longest of the
# second lane below; those without tests last, so that tests run beside them.
all_stages=(format default windows fuzz asan tsan make bench)
# shellcheck disable=SC2206 # the stages are words
stages=(${SC2V_TEST_PRESETS:-${all_stages[*]}})
for stage in "${stages[@]}"; do
  if [ -z "$(step_of build "$stage")$(step_of test "$stage")" ]; then
    echo "test: no stage '$stage' (${all_stages[*]})" >&2
    exit 2
  fi
done

# The tests of these stages run in a second lane, beside those of the others: Wine and the fuzz
# targets keep the cores busy while the Linux tests mostly wait on whole games in real time.
# Only where a whole game can have a network namespace of its own (as the Linux stages' whole
# games then do), for the Windows stage's whole games use the machine's built-in ports.
beside_stages=(windows fuzz)
if ! tests/support/own_network.sh true 2>/dev/null; then beside_stages=(); fi
in_beside_lane() { # stage
  local stage
  for stage in "${beside_stages[@]}"; do [ "$stage" = "$1" ] && return 0; done
  return 1
}

logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.status "$logs"/*.tests.log "$logs/timings"

# Each stage's times, in the order they end; a file, as the lanes and the builder are subshells.
record() { # what seconds [remark]
  printf '%-16s %5d s  %s\n' "$1" "$2" "${3:-}" >>"$logs/timings"
}

# Builds each stage in turn, in the background at a lower priority, and stops at the first
# that fails. The builder is a subshell: what it knows (which build is done, how it went, how
# long it took) cannot reach this shell's variables, and `wait` can wait only for the whole
# subshell, not for one of its builds. So each build's status and time go to a file,
# $logs/<stage>.status, which a lane looks for before it runs that stage's tests.
build_all() {
  renice -n 10 -p "$BASHPID" >/dev/null
  local stage command started status
  for stage in "${stages[@]}"; do
    command=$(step_of build "$stage")
    [ -n "$command" ] || continue
    started=$SECONDS status=0
    "$command" >"$logs/$stage.log" 2>&1 || status=$?
    echo "$status $((SECONDS - started))" >"$logs/$stage.status"
    [ "$status" -eq 0 ] || return "$status"
  done
}

# Waits for the stage's build; fails, showing its output, when it failed.
await_build() { # stage
  [ -n "$(step_of build "$1")" ] || return 0
  local result=$logs/$1.status status seconds
  until [ -f "$result" ]; do
    if ! kill -0 "$builder" 2>/dev/null && [ ! -f "$result" ]; then
      echo "== $1: the builds stopped before this one" >&2
      return 1
    fi
    sleep 1
  done
  read -r status seconds <"$result"
  if [ "$status" -ne 0 ]; then
    cat "$logs/$1.log"
    record "$1 build" "$seconds" failed
    echo "== $1: the build failed (output above, and in $logs/$1.log)" >&2
    return 1
  fi
  record "$1 build" "$seconds"
}

run_tests() { # stage
  local command started=$SECONDS
  command=$(step_of test "$1")
  [ -n "$command" ] || return 0
  if ! "$command"; then
    record "$1 tests" $((SECONDS - started)) failed
    return 1
  fi
  record "$1 tests" $((SECONDS - started))
}

# Builds' waits and tests of the given stages, one after another; stops at the first failure.
run_lane() { # stage...
  local stage
  for stage in "$@"; do
    await_build "$stage" && run_tests "$stage" || return 1
  done
}

# The second lane's stages, each one's output shown whole once its tests have ended, so that it
# does not interleave with the first lane's.
run_beside_lane() { # stage...
  local stage status=0
  for stage in "$@"; do
    run_lane "$stage" >"$logs/$stage.tests.log" 2>&1 || status=1
    cat "$logs/$stage.tests.log"
    [ "$status" -eq 0 ] || return 1
  done
}

kill_tree() { # pid
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}

on_exit() {
  local pid
  for pid in "$builder" "${beside_lane:-}"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill_tree "$pid"; fi
  done
  echo "== stages, in the order they ended (the builds ran in the background, beside the tests)"
  cat "$logs/timings" 2>/dev/null || true
  echo "total            $SECONDS s"
}

first_lane=() second_lane=()
for stage in "${stages[@]}"; do
  if in_beside_lane "$stage"; then second_lane+=("$stage"); else first_lane+=("$stage"); fi
done

echo "== building ${stages[*]} in the background (output in $logs)"
build_all &
builder=$!
trap on_exit EXIT
if [ ${#second_lane[@]} -gt 0 ]; then
  echo "== the tests of ${second_lane[*]} run beside the others' (output shown as each ends)"
  run_beside_lane "${second_lane[@]}" &
  beside_lane=$!
fi

run_lane "${first_lane[@]}" || exit 1
if [ -n "${beside_lane:-}" ]; then wait "$beside_lane" || exit 1; fi
wait "$builder"
