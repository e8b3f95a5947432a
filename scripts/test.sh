#!/usr/bin/env bash
# Sets up what is missing, then builds and runs the whole test suite in stages, and prints each
# stage's time. SC2V_TEST_PRESETS names the stages to run (all of them unless it is set). Each
# stage's output goes to build/logs/<stage>.log, shown whole when the stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/setup.sh; else bash scripts/setup.sh || true; fi

# Warnings are errors in CI, and wherever SC2V_STRICT=1: the presets read this.
export SC2V_WARNINGS_AS_ERRORS=OFF
if [ "${CI:-}" = "true" ] || [ "${SC2V_STRICT:-}" = "1" ]; then SC2V_WARNINGS_AS_ERRORS=ON; fi
# The workflows' builds and tests take as many jobs at once as there are cores.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# The C++ sources as .clang-format lays them out (scripts/format.sh lays the tree out).
check_format() { git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror; }

# The stages: lane, name, command. A lane runs its stages one after another, and stops at the
# first that fails; the lanes run side by side. The Linux stages share the first, as builds
# beside builds would only share the same cores; the Windows stage has the second, as its tests
# under Wine take the longest and mostly wait (its whole games one at a time, on the machine's
# built-in ports); the fuzz targets have the third, and take what the others' waits leave of the
# cores. clang-tidy reads the default build's compile database, and the sanitizers' whole games
# run its simulators, so they come after it.
stages=(
  "1 format   check_format"
  "1 default  cmake --workflow --preset default"
  "1 tidy     bash scripts/tidy.sh"
  "1 asan     cmake --workflow --preset asan"
  "1 tsan     cmake --workflow --preset tsan"
  "1 make     cmake --workflow --preset make"
  "2 windows  bash scripts/test-windows.sh $SC2V_WARNINGS_AS_ERRORS"
  "3 fuzz     bash scripts/fuzz.sh ${SC2V_FUZZ_SECONDS:-30}"
)

all=""
for stage in "${stages[@]}"; do
  read -r _ name _ <<<"$stage"
  all+=" $name"
done
wanted=" ${SC2V_TEST_PRESETS:-$all} "
for name in $wanted; do
  [[ "$all " == *" $name "* ]] || { echo "test: no stage '$name' (the stages:$all)" >&2; exit 2; }
done

logs=build/logs
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs/times"

# The places where the program writes for a player on this machine: the tests write elsewhere,
# and a run that leaves anything there fails (the Windows stage checks its Wine prefix's own).
# The Windows program's replays went to the home's StarCraft II folder when Wine linked the
# Documents folder there. A relative XDG variable counts for nothing, as the program has it.
data_home=$HOME/.local/share state_home=$HOME/.local/state
[[ ${XDG_DATA_HOME:-} == /* ]] && data_home=$XDG_DATA_HOME
[[ ${XDG_STATE_HOME:-} == /* ]] && state_home=$XDG_STATE_HOME
home_places=("$HOME/StarCraft II" "$data_home/sc2-versus" "$state_home/sc2-versus")
bash scripts/leftovers.sh list "${home_places[@]}" >"$logs/home-before"

run_lane() { # lane
  local lane name command started status
  for stage in "${stages[@]}"; do
    read -r lane name command <<<"$stage"
    [ "$lane" = "$1" ] && [[ $wanted == *" $name "* ]] || continue
    echo "== $name: $command"
    started=$SECONDS status=passed
    $command >"$logs/$name.log" 2>&1 || status=failed
    printf '%-8s %5d s  %s\n' "$name" $((SECONDS - started)) "$status" | tee -a "$logs/times"
    grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$logs/$name.log" || true
    if [ "$status" = failed ]; then
      cat "$logs/$name.log"
      echo "== $name failed (its output above, and in $logs/$name.log)" >&2
      return 1
    fi
  done
}

# Where a whole game cannot have a network namespace of its own, the Linux stages' whole games
# would meet the Windows stage's on the built-in ports: those two lanes then run one after the
# other.
status=0
run_lane 3 &
beside=("$!")
if tests/support/own_network.sh true 2>/dev/null; then
  run_lane 2 &
  beside+=("$!")
  run_lane 1 || status=1
else
  echo "== no network namespace for the whole games: the Windows stage runs after the others"
  run_lane 1 || status=1
  run_lane 2 || status=1
fi
for lane in "${beside[@]}"; do wait "$lane" || status=1; done
bash scripts/leftovers.sh since "$logs/home-before" "${home_places[@]}" || status=1

echo "== each stage's time, in the order they ended (load average $(cut -d' ' -f1-3 /proc/loadavg))"
cat "$logs/times" 2>/dev/null || true
echo "total    $SECONDS s"
# All the stages' tests in one line, from ctest's closing lines in their logs.
awk 'match($0, /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/) { all += $NF; failures += $4 }
     END { printf "tests: %d passed, %d failed\n", all - failures, failures }' "$logs"/*.log 2>/dev/null || true
exit "$status"
