#!/usr/bin/env bash
# The map download's peak resident memory: serves a map of MiB mebibytes (64 unless told) over
# HTTPS from openssl on 127.0.0.1, downloads it RUNS times (5 unless told) with map_fetch into
# a fresh installation folder, checks the saved map, and prints each run's peak resident set
# (the kernel's high-water mark, from GNU time) and their median.
#
# usage: download.sh MAP_FETCH OPENSSL [MiB [RUNS]]
#   (build/bench/bench/download/download passes the two programs)
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 MAP_FETCH OPENSSL [MiB [RUNS]]" >&2
  exit 2
fi
fetch=$(realpath "$1") openssl=$2
mib=${3:-64}
runs=${4:-5}

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

"$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout key.pem -out cert.pem 2>/dev/null

# openssl sends the files under its working folder as whole answers, heads included.
mkdir -p served/maps
{ printf 'MPQ\032'; head -c $((mib * 1024 * 1024 - 4)) /dev/urandom; } >map.bin
{ printf 'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' $((mib * 1024 * 1024)); cat map.bin; } >served/maps/Bench.SC2Map
(cd served && exec "$openssl" s_server -HTTP -accept 127.0.0.1:0 -cert ../cert.pem -key ../key.pem) \
  >server.out 2>&1 &
server_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' server.out)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the HTTPS server did not start: $(cat server.out)" >&2; exit 1; }

echo "Download of a $mib MiB map, $runs runs: peak resident set of map_fetch"
peaks=()
for run in $(seq "$runs"); do
  rm -rf install
  /usr/bin/time -f '%M %e' -o time.out "$fetch" "$work/install" "https://localhost:$port/maps" cert.pem Bench \
    >fetch.out 2>&1 || { echo "the download failed: $(cat fetch.out)" >&2; exit 1; }
  cmp -s map.bin install/Maps/Bench.SC2Map || { echo "the saved map differs from the served one" >&2; exit 1; }
  read -r kib seconds <time.out
  printf 'run %d: %6d KiB (%.1f MiB) in %s s\n' "$run" "$kib" "$(awk -v k="$kib" 'BEGIN {print k / 1024}')" "$seconds"
  peaks+=("$kib")
done
median=$(printf '%s\n' "${peaks[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
printf 'median: %d KiB (%.1f MiB)\n' "$median" "$(awk -v k="$median" 'BEGIN {print k / 1024}')"
