#!/usr/bin/env bash
# Builds the fuzz preset and runs each libFuzzer target for a bounded time, as many at once as
# the machine has cores, and prints how many inputs each one ran. Exits nonzero when a target
# finds a fault.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#   scripts/fuzz.sh --build [target...]      (builds them and runs nothing)
#
# The time comes from the argument, else SC2V_FUZZ_SECONDS, else 60. The targets are those
# under fuzz/ (response answers reason_phrase error_report relay relay_machine) unless named. Each run
# starts from a fresh copy of fuzz/corpus/<target>, which is never written to; the inputs of
# faults go to build/fuzz/findings and each run's output to build/fuzz/logs.
set -euo pipefail
cd "$(dirname "$0")/.."

build_only=false
if [ "${1:-}" = "--build" ]; then
  build_only=true
  shift
  set -- 0 "$@"
fi
seconds=${1:-${SC2V_FUZZ_SECONDS:-60}}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(response answers reason_phrase error_report relay relay_machine)
case "$seconds" in '' | *[!0-9]*) echo "fuzz: the time must be whole seconds, not '$seconds'" >&2; exit 2 ;; esac

strict=OFF
if [ "${CI:-}" = "true" ] || [ "${SC2V_STRICT:-}" = "1" ]; then strict=ON; fi
echo "== fuzz: configure and build"
cmake --preset fuzz -DSC2V_WARNINGS_AS_ERRORS="$strict" >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"
if $build_only; then exit 0; fi

build=build/fuzz
findings=$build/findings
logs=$build/logs
mkdir -p "$findings" "$logs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Runs one target; its summary line goes to $work/<target>.summary.
run_target() { # target
  local target=$1 log=$logs/$1.log status=ok
  # One input may take up to 25 s (the relay target bounds its own runs at 20 s).
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work/$target" >"$log" 2>&1; then
    status=FOUND
  fi
  local executions rate
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  printf '%-14s %-6s %12s executions %8s exec/s  (%s)\n' "$target" "$status" "${executions:-?}" \
    "${rate:-?}" "$log" >"$work/$target.summary"
}

for target in "${targets[@]}"; do
  [ -d "fuzz/corpus/$target" ] || { echo "fuzz: no target '$target'" >&2; exit 2; }
  mkdir "$work/$target"
  cp -R "fuzz/corpus/$target/." "$work/$target/"
done
echo "== fuzz: ${targets[*]} for ${seconds} s each, $(nproc) at a time"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  cat "$work/$target.summary"
  if grep -q ' FOUND ' "$work/$target.summary"; then
    failed+=("$target")
    tail -n 40 "$logs/$target.log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: faults found by ${failed[*]}; their inputs are in $findings" >&2
  exit 1
fi
