#!/usr/bin/env bash
# Sets up what is missing, builds, and plays one whole simulated game with the real program:
# a temporary installation whose game is the game simulator, the match-server simulator on the
# built-in tunnel ports, the prompts answered, a few seconds of real-time stepping with traffic
# through both tunnels, and the game's end: the game ends in victory after a few seconds, and
# the program ends on it, shows the result and saves the replay.
# Then where the replay went and the summary that ends the record of the game (both kept in the
# temporary folder, not in your home, and removed with it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -eq 0 ]; then bash scripts/setup.sh; else bash scripts/setup.sh || true; fi
echo "Building..."
cmake --preset default >/dev/null
cmake --build --preset default --target sc2-versus sc2-game-sim sc2-match-server-sim >/dev/null

bin=$PWD/build/default
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The installation: the game build (the game simulator, taking part in the match's traffic),
# its working folder and the map.
. scripts/installation.sh
install="$work/StarCraft II"
simulated_installation "$install" "$bin/tools/game_sim/sc2-game-sim"

# The game ends after 150 steps (under 7 seconds) in victory. The match server keeps its
# tunnels open well past that (it ends them 20 seconds after the game's stream has told it of the
# end), so that it is the game's own end that ends the program's game.
export SC2V_GAME_SIM_SWITCHES=$'--end-after-steps\n150\n--result\nvictory'
"$bin/tools/match_server_sim/sc2-match-server-sim" --end-after-game-over-ms 20000 --max-seconds 60 \
  --log "$work/match-server.log" --port-file "$work/match-server.ports" >/dev/null &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/match-server.ports" ] && break; sleep 0.1; done

echo "Playing a simulated game: the player types the installation folder and race 3 (Protoss)."
echo "----------------------------------------------------------------------------------------"
status=0
# The answers are typed through a pipe, so they are shown after their prompts here.
(cd "$work" && printf '%s\n3\n' "$install" |
  XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data" "$bin/src/main/sc2-versus") \
  > >(sed -u -e "s|^Enter your StarCraft II installation path: \$|&$install\\n|" \
             -e 's|^Enter your choice (1-4): |&3\n|') || status=$?
sleep 0.2
echo "----------------------------------------------------------------------------------------"
wait "$server_pid" 2>/dev/null || true
server_pid=
echo "sc2-versus exited with status $status (a finished game always ends with status 1)."
echo "The match server saw: $(grep -c 'received' "$work/match-server.log" || true) chunks of game traffic."
echo "The replay folder holds:"
find "$work/data" -type f -printf '    %P (%s bytes)\n' 2>/dev/null || true
echo "The record of the game (last-game.log) ends with its summary:"
sed -n 's/^[^ ]* sum /    /p' "$work/state/sc2-versus/last-game.log" || true
[ "$status" -eq 1 ]
