#!/bin/sh
# Runs a command in a network namespace of its own, with only its loopback interface up: a
# whole game there has the built-in ports to itself, so that several run side by side.
exec unshare -rn sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
