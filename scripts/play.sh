#!/usr/bin/env bash
# Builds the game and the local services, starts the services on 127.0.0.1
# (unless they already run) and opens the game in a window.
#   bash scripts/play.sh                 player 1
#   bash scripts/play.sh --player 2      a second player on the same machine
#                                        (its own documents folder)
# Any other option goes to the game (see: build/play/game/tablehockey --help).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

player=1
game_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --player) player=$2; shift 2 ;;
    *) game_args+=("$1"); shift ;;
  esac
done

cmake -S . -B build/play -G Ninja -DCMAKE_BUILD_TYPE=Release -DTH_TESTS=OFF -DTH_BENCH=OFF >/dev/null
cmake --build build/play -j"$(nproc)" --target tablehockey rellix-server orvane-server

data=${XDG_DATA_HOME:-$HOME/.local/share}/tablehockey
mkdir -p "$data/services" "$data/player$player"

started=()
cleanup() { for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

room_port=$(sed -n 's/^set(TH_ROOM_PORT "\([0-9]*\)".*/\1/p' cmake/Settings.cmake)
cloud_port=$(sed -n 's/^set(TH_CLOUD_PORT "\([0-9]*\)".*/\1/p' cmake/Settings.cmake)

if ! port_open "$room_port"; then
  build/play/servers/room_server/rellix-server >"$data/services/room.log" 2>&1 &
  started+=($!)
fi
if ! port_open "$cloud_port"; then
  build/play/servers/cloud_server/orvane-server --db "$data/services/cloud.db" \
    >"$data/services/cloud.log" 2>&1 &
  started+=($!)
fi
for _ in $(seq 50); do
  port_open "$room_port" && port_open "$cloud_port" && break
  sleep 0.1
done

build/play/game/tablehockey --documents "$data/player$player" "${game_args[@]}"
