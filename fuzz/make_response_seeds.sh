#!/usr/bin/env bash
# Writes the seeds of the response target: Response messages as the game sends them,
# encoded by protoc from their text form. Run once; the seeds are kept in the tree.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/response
mkdir -p "$out"
proto=../src/client/sc2api.proto

encode() {  # name, message type, proto file, text
  protoc --proto_path="$(dirname "$3")" --encode="$2" "$3" <<<"$4" >"$out/$1"
}
encode created SC2APIProtocol.Response "$proto" 'create_game {} status: init_game'
encode create-missing-map SC2APIProtocol.Response "$proto" \
  'create_game { error: MissingMap error_details: "no map \"LeyLines\"\n\tat C:\\Maps" } status: launched'
encode joined SC2APIProtocol.Response "$proto" 'join_game { player_id: 2 } status: in_game id: 7'
encode join-full SC2APIProtocol.Response "$proto" \
  'join_game { error: GameFull error_details: "full \x01\x7f\xff" } status: launched'
encode stepped SC2APIProtocol.Response "$proto" 'step {} status: in_game'
encode error-list SC2APIProtocol.Response "$proto" 'error: "unknown request" error: "second" status: launched'

# Error values without a name are not accepted in text form by the published types, so
# these are written through a copy of the two answers with plain integer errors.
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT
cat >"$raw/raw.proto" <<'PROTO'
syntax = "proto2";
message CreateGame { optional int32 error = 1; optional bytes error_details = 2; }
message JoinGame { optional uint32 player_id = 1; optional int32 error = 2; optional bytes error_details = 3; }
message Response { optional CreateGame create_game = 1; optional JoinGame join_game = 2; }
PROTO
encode create-unnamed-error Response "$raw/raw.proto" 'create_game { error: 42 error_details: "" }'
encode join-negative-error Response "$raw/raw.proto" 'join_game { player_id: 4294967295 error: -1 }'
