#!/usr/bin/env bash
# Soak run: one whole simulated game with the real program for a long time, with steady
# traffic through both tunnels, sampling the program's memory, descriptors, threads and CPU.
#
# usage: soak.sh PROGRAM GAME_SIM MATCH_SERVER_SIM [MINUTES [SAMPLE_SECONDS]]
#   (build/bench/bench/soak/soak passes the three programs of its build)
#
# The installation is a temporary folder whose game is the game simulator with --multiplayer;
# the match-server simulator echoes both tunnels and ends the TCP tunnel after MINUTES, which
# ends the game. Everything runs on the built-in ports, in a network namespace of its own when
# unprivileged namespaces are available, so that nothing else on the machine is disturbed.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 PROGRAM GAME_SIM MATCH_SERVER_SIM [MINUTES [SAMPLE_SECONDS]]" >&2
  exit 2
fi
if [ -z "${SOAK_NETWORK_READY:-}" ]; then
  export SOAK_NETWORK_READY=1
  if command -v ip >/dev/null && unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
  fi
  echo "note: no network namespace available; the built-in ports of this machine must be free" >&2
fi

program=$1 game_sim=$2 server_sim=$3
minutes=${4:-30}
interval=${5:-10}
seconds=$((minutes * 60))
ticks=$(getconf CLK_TCK)

work=$(mktemp -d)
server_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "$0")/../../scripts/installation.sh"
install="$work/StarCraft II"
simulated_installation "$install" "$game_sim"
printf '%s\n3\n' "$install" >"$work/answers"

"$server_sim" --end-tcp-after-ms $((seconds * 1000)) --max-seconds $((seconds + 300)) \
  --log "$work/match-server.log" --port-file "$work/ports" >/dev/null &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done

(cd "$work" && exec "$program" <"$work/answers" >"$work/out" 2>"$work/err") &
program_pid=$!
started=$(date +%s.%N)

echo "Soak: $minutes minutes, a sample every $interval s, program pid $program_pid"
printf '%8s %10s %10s %6s %8s %10s %14s\n' seconds rss_kib hwm_kib fds threads cpu_s server_lines
peak_rss=0 first_rss= last_rss=0 last_hwm=0 min_fds= max_fds=0 last_fds=0 cpu_at_minute= cpu=0
while :; do
  status=$(cat "/proc/$program_pid/status" 2>/dev/null) || break
  rss=$(awk '/^VmRSS:/ {print $2}' <<<"$status")
  [ -n "$rss" ] || break  # exited, not yet reaped
  hwm=$(awk '/^VmHWM:/ {print $2}' <<<"$status")
  threads=$(awk '/^Threads:/ {print $2}' <<<"$status")
  fds=$(ls "/proc/$program_pid/fd" 2>/dev/null | wc -l)
  stat=$(cat "/proc/$program_pid/stat" 2>/dev/null) || break
  read -r -a fields <<<"${stat##*) }"
  cpu=$(awk -v u="${fields[11]}" -v s="${fields[12]}" -v t="$ticks" 'BEGIN {printf "%.2f", (u + s) / t}')
  now=$(awk -v a="$(date +%s.%N)" -v b="$started" 'BEGIN {printf "%.0f", a - b}')
  lines=$(wc -l <"$work/match-server.log")
  printf '%8s %10s %10s %6s %8s %10s %14s\n' "$now" "$rss" "$hwm" "$fds" "$threads" "$cpu" "$lines"
  [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss
  [ -z "$first_rss" ] && [ "$now" -ge 60 ] && first_rss=$rss && cpu_at_minute=$cpu && minute_at=$now
  last_rss=$rss last_hwm=$hwm last_fds=$fds last_cpu=$cpu last_at=$now
  if [ "$now" -ge 60 ]; then  # past the start-up: the game runs and both tunnels carry traffic
    if [ -z "$min_fds" ] || [ "$fds" -lt "$min_fds" ]; then min_fds=$fds; fi
    if [ "$fds" -gt "$max_fds" ]; then max_fds=$fds; fi
  fi
  sleep "$interval"
done
status=0
wait "$program_pid" || status=$?
program_pid=
ended=$(date +%s.%N)
wait "$server_pid" 2>/dev/null || true
server_pid=

wall=$(awk -v a="$ended" -v b="$started" 'BEGIN {printf "%.1f", a - b}')
echo
echo "Program exited with status $status after $wall s; last lines:"
tail -n 3 "$work/out" | sed 's/^/  /'
sed 's/^/  stderr: /' "$work/err"
echo "Match server: $(grep -c '^tcp received' "$work/match-server.log" || true) TCP tunnel chunks and" \
  "$(grep -c '^udp received' "$work/match-server.log" || true) UDP tunnel chunks echoed"
echo "Resident memory: peak sampled $peak_rss KiB, high-water mark $last_hwm KiB," \
  "after the first minute ${first_rss:-?} KiB, final $last_rss KiB"
echo "Open descriptors after the first minute: min ${min_fds:-?}, max $max_fds, final $last_fds"
awk -v c="$last_cpu" -v w="$last_at" 'BEGIN {printf "CPU: %.2f s in %d s, %.3f %% of a core\n", c, w, (w > 0 ? 100 * c / w : 0)}'
if [ -n "$cpu_at_minute" ]; then
  awk -v c="$last_cpu" -v c0="$cpu_at_minute" -v w="$last_at" -v w0="$minute_at" \
    'BEGIN {if (w > w0) printf "CPU after the first minute: %.3f %% of a core\n", 100 * (c - c0) / (w - w0)}'
fi
