#!/usr/bin/env bash
# The map download of the Windows program, on Windows' own TLS, against an HTTPS server on
# this machine: the map comes whole from a server whose certificate chains to the given
# roots, and what a killed download left is cleared away; a server whose certificate does not,
# a missing map, a page that is no map, a body that stops coming and a body past the ceiling
# fail and leave no file, finished or not.
# Arguments: the map_fetch program, Wine's loader, openssl.
set -uo pipefail
fetch="$(realpath "$1")"
wine="$2"
openssl="$3"

work="$(mktemp -d)"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
failures=0
check() { # description, then a command that must succeed
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

# A test CA and a certificate for localhost signed by it (Schannel with a root list matches
# DNS names only), and a second CA that signed nothing of the server's.
make_ca() {
  "$openssl" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1" -keyout "$1.key" -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
make_ca test-ca && make_ca other-ca || { echo "could not make the test CAs"; exit 1; }
"$openssl" req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >server.ext
"$openssl" x509 -req -in server.csr -CA test-ca.pem -CAkey test-ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null || { echo "could not make the server certificate"; exit 1; }

# openssl sends the files under its working folder as whole answers, heads included; it
# names its port once it listens.
mkdir -p served/maps
# A map begins as the MPQ archive it is; a page from a captive portal does not.
{ printf 'MPQ\032'; head -c 299996 /dev/urandom; } >map.bin
{ printf 'HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n'; cat map.bin; } >served/maps/Test.SC2Map
printf 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n' >served/maps/Absent.SC2Map
page='<html><head><title>Sign in to the Wi-Fi</title></head></html>'
printf 'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s' "${#page}" "$page" >served/maps/Page.SC2Map
{ printf 'HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n'; head -c 100000 map.bin; } >served/maps/Cut.SC2Map
(cd served && exec "$openssl" s_server -HTTP -accept 0 -cert ../server.pem -key ../server.key) \
  >server.out 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' server.out)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the HTTPS server did not start: $(cat server.out)"; exit 1; }
base="https://localhost:$port/maps"

run_fetch() { # installation folder, roots file, map name[, ceiling[, stall limit]]: output in fetch.out, status returned
  local install_w roots_w
  install_w="$(winepath -w "$1" 2>/dev/null)"
  roots_w="$(winepath -w "$2" 2>/dev/null)"
  timeout 120 "$wine" "$fetch" "$install_w" "$base" "$roots_w" "$3" ${4:+"$4"} ${5:+"$5"} >fetch.out 2>&1
}
no_files() { # folder: it holds nothing
  [ -d "$1" ] && [ -z "$(ls -A "$1")" ]
}

# What a download killed mid-way left behind goes; a file that only looks like it stays.
mkdir -p install/Maps
echo "left by a killed download" >install/Maps/Test.SC2Map.0123456789abcdef.part
echo "someone else's" >install/Maps/Test.SC2Map.0123456789abcdeg.part
run_fetch "$work/install" test-ca.pem Test
status=$?
check "the map downloads (status $status: $(cat fetch.out))" [ "$status" -eq 0 ]
check "the saved map is the served file" cmp -s map.bin install/Maps/Test.SC2Map
check "the map folder holds the map and the foreign file alone ($(ls install/Maps | tr '\n' ' '))" \
  [ "$(ls install/Maps | tr '\n' ' ')" = "Test.SC2Map Test.SC2Map.0123456789abcdeg.part " ]
check "the download is reported" grep -q "Map downloaded to " fetch.out

run_fetch "$work/untrusted" other-ca.pem Test
status=$?
check "a certificate outside the roots fails (status $status: $(cat fetch.out))" [ "$status" -eq 1 ]
check "and leaves no map" [ ! -e untrusted/Maps/Test.SC2Map ]

run_fetch "$work/missing" test-ca.pem Absent
status=$?
check "a missing map fails with its status (status $status: $(cat fetch.out))" \
  grep -q "HTTP status client error (404 Not Found)" fetch.out
check "and leaves no map" [ ! -e missing/Maps/Absent.SC2Map ]

run_fetch "$work/page" test-ca.pem Page
status=$?
check "a page that is no map fails, showing how it begins (status $status: $(cat fetch.out))" \
  grep -qF 'downloaded map file is not a StarCraft II map' fetch.out
check "and names its first bytes" grep -qF 'it begins with "<html><head><title>Sign in to th..."' fetch.out
check "and leaves nothing in the map folder" no_files page/Maps

# openssl keeps the connection open after the short body: the download stalls, and gives up
# after the stall limit (2 s here).
run_fetch "$work/cut" test-ca.pem Cut 1000000 2
status=$?
check "a body that stops coming fails (status $status: $(cat fetch.out))" \
  grep -q "failed to read map download body" fetch.out
check "and leaves nothing in the map folder" no_files cut/Maps

run_fetch "$work/large" test-ca.pem Test 100000
status=$?
check "a body past the ceiling fails (status $status: $(cat fetch.out))" \
  grep -q "the body is larger than the limit of 97.7 KiB" fetch.out
check "and leaves nothing in the map folder" no_files large/Maps

[ "$failures" -eq 0 ]
