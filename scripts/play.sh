#!/usr/bin/env bash
# Plays the game on this machine against local services: builds the game and
# the two services, starts the room server (with its lookup service) and the
# cloud service on 127.0.0.1 unless this script already runs them, and opens
# the game in a window. Run it again with --player 2 for the second player.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/play.sh [--player N] [game options...]

  --player N   which player this window is (default 1). Each player has its own
               documents folder (~/.local/share/tablehockey/playerN) and its own
               protected-storage entry for the remembered password, and its
               window opens to the right of the one before (--window-position
               X,Y places it elsewhere). Player 2 (and more) use the services
               that player 1's run started.
  --help       this text
Any other option goes to the game (build/play/game/tablehockey --help lists them).

The services listen on 127.0.0.1: the room server on TCP and UDP (default 12346),
its lookup service (default 12380), the cloud service (default 12381). A port
that another program holds is not used: our service starts on a free port and
the game is pointed at it. The services stop when the last window that this
script opened closes.
EOF
}

cd "$(dirname "$0")/.."
root=$(pwd)

player=1
game_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --player)
      [ $# -ge 2 ] || { echo "play: --player needs a number" >&2; exit 2; }
      player=$2
      shift 2
      ;;
    --help | -h)
      usage
      exit 0
      ;;
    *)
      game_args+=("$1")
      shift
      ;;
  esac
done
if ! [[ "$player" =~ ^[1-9][0-9]*$ ]]; then
  echo "play: --player takes a whole number from 1, got \"$player\"" >&2
  exit 2
fi

say() { echo "play: $*"; }

bash scripts/deps.sh
cmake -S . -B build/play -G Ninja -DCMAKE_BUILD_TYPE=Release -DTH_TESTS=OFF -DTH_BENCH=OFF >/dev/null
cmake --build build/play -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target tablehockey rellix-server orvane-server orvane-cli

room_bin=$root/build/play/servers/room_server/rellix-server
cloud_bin=$root/build/play/servers/cloud_server/orvane-server
game_bin=$root/build/play/game/tablehockey

data=${XDG_DATA_HOME:-$HOME/.local/share}/tablehockey
run=$data/services # pids, ports, logs and the accounts of the services this script started
mkdir -p "$run/players" "$data/player$player"

setting() { sed -n "s/^set($1 \"\\([0-9]*\\)\".*/\\1/p" cmake/Settings.cmake; }
default_room_port=$(setting TH_ROOM_PORT)
default_lookup_port=$(setting TH_LOOKUP_PORT)
default_cloud_port=$(setting TH_CLOUD_PORT)

# --- Who listens where, from /proc (no extra tools needed).

# Socket inodes bound to a local port: "tcp" listeners or "udp" sockets.
socket_inodes() {
  local proto=$1 port=$2 hex
  hex=$(printf '%04X' "$port")
  local files=(/proc/net/"$proto" /proc/net/"$proto"6)
  awk -v hex="$hex" -v proto="$proto" '
    FNR > 1 {
      split($2, local, ":")
      if (local[2] != hex) next
      if (proto == "tcp" && $4 != "0A") next   # LISTEN
      print $10
    }' "${files[@]}" 2>/dev/null
}

port_in_use() { [ -n "$(socket_inodes "$1" "$2")" ]; }

# True when the process with this pid is the given executable of ours.
is_our_process() {
  local pid=$1 bin=$2 exe
  [ -n "$pid" ] && [ -e "/proc/$pid" ] || return 1
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  [ "${exe% (deleted)}" = "$bin" ]
}

# True when the pid holds the socket that listens on the port.
owns_port() {
  local pid=$1 proto=$2 port=$3 inode
  for inode in $(socket_inodes "$proto" "$port"); do
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "socket:\[$inode\]" && return 0
  done
  return 1
}

read_pid() { [ -f "$1" ] && cat "$1" || true; }
port_value() { sed -n "s/^$2=\\([0-9]*\\)$/\\1/p" "$1" 2>/dev/null; }

# The services recorded in the run folder, if both run and hold their ports.
recorded_services_live() {
  local room_pid cloud_pid
  room_pid=$(read_pid "$run/room.pid")
  cloud_pid=$(read_pid "$run/cloud.pid")
  is_our_process "$room_pid" "$room_bin" && is_our_process "$cloud_pid" "$cloud_bin" || return 1
  room_port=$(port_value "$run/room.ports" room_port)
  lookup_port=$(port_value "$run/room.ports" lookup_port)
  cloud_port=$(head -n1 "$run/cloud.port" 2>/dev/null || true)
  [ -n "$room_port" ] && [ -n "$lookup_port" ] && [ -n "$cloud_port" ] || return 1
  owns_port "$room_pid" tcp "$room_port" && owns_port "$room_pid" udp "$room_port" &&
    owns_port "$room_pid" tcp "$lookup_port" && owns_port "$cloud_pid" tcp "$cloud_port"
}

stop_recorded_services() {
  local name pid bin
  for name in room cloud; do
    pid=$(read_pid "$run/$name.pid")
    bin=$room_bin
    [ "$name" = cloud ] && bin=$cloud_bin
    if is_our_process "$pid" "$bin"; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 50); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
    fi
    rm -f "$run/$name.pid"
  done
  rm -f "$run/room.ports" "$run/cloud.port" "$run/console.port"
}

# The default port if it is free, else 0 (a free one) with a word about why.
choose_port() {
  local what=$1 port=$2 protos=$3 proto
  for proto in $protos; do
    if port_in_use "$proto" "$port"; then
      say "port $port ($what) is held by another program, not a service of ours: using a free port" >&2
      echo 0
      return
    fi
  done
  echo "$port"
}

wait_for_file() {
  local file=$1 pid=$2
  for _ in $(seq 100); do
    [ -s "$file" ] && return 0
    [ -e "/proc/$pid" ] || return 1
    sleep 0.1
  done
  return 1
}

start_services() {
  stop_recorded_services # leftovers of a run that did not end cleanly
  local want_room want_lookup want_cloud room_pid cloud_pid
  want_room=$(choose_port "room server, TCP and UDP" "$default_room_port" "tcp udp")
  want_lookup=$(choose_port "lookup service" "$default_lookup_port" tcp)
  want_cloud=$(choose_port "cloud service" "$default_cloud_port" tcp)
  "$room_bin" --port "$want_room" --lookup-port "$want_lookup" --port-file "$run/room.ports" \
    --metrics-port 0 >"$run/room.log" 2>&1 9>&- &
  room_pid=$!
  echo "$room_pid" >"$run/room.pid"
  if ! wait_for_file "$run/room.ports" "$room_pid"; then
    say "the room server did not start; its log ($run/room.log):" >&2
    tail -n 20 "$run/room.log" >&2 || true
    return 1
  fi
  # The console's Status page shows the room server's metrics.
  local room_metrics
  room_metrics=$(port_value "$run/room.ports" metrics_port)
  "$cloud_bin" --port "$want_cloud" --port-file "$run/cloud.port" --db "$run/cloud.db" \
    --console-port 0 --console-port-file "$run/console.port" \
    ${room_metrics:+--room-metrics "127.0.0.1:$room_metrics"} >"$run/cloud.log" 2>&1 9>&- &
  cloud_pid=$!
  echo "$cloud_pid" >"$run/cloud.pid"
  if ! wait_for_file "$run/cloud.port" "$cloud_pid" ||
    ! wait_for_file "$run/console.port" "$cloud_pid"; then
    say "the cloud service did not start; its log ($run/cloud.log):" >&2
    tail -n 20 "$run/cloud.log" >&2 || true
    return 1
  fi
  recorded_services_live
}

# Two scripts started at once must not both start services.
exec 9>"$run/lock"
flock 9

cleanup() {
  flock 9 # not while another player's script is deciding to use the services
  rm -f "$run/players/$$"
  local others=0 f
  for f in "$run"/players/*; do
    [ -e "$f" ] || continue
    if [ -e "/proc/$(basename "$f")" ]; then others=$((others + 1)); else rm -f "$f"; fi
  done
  if [ "$others" -eq 0 ]; then
    stop_recorded_services
    say "stopped the room server and the cloud service"
  else
    say "left the services running for the $others other player window(s) still open"
  fi
}

if recorded_services_live; then
  say "using the services already started by this script (room server pid $(cat "$run/room.pid"), cloud service pid $(cat "$run/cloud.pid"))"
else
  if ! start_services; then
    stop_recorded_services
    exit 1
  fi
  say "started the room server (pid $(cat "$run/room.pid")) and the cloud service (pid $(cat "$run/cloud.pid"))"
fi
echo $$ >"$run/players/$$"
trap cleanup EXIT
trap 'exit 130' INT TERM
flock -u 9

say "room server: 127.0.0.1 TCP and UDP port $room_port; lookup service: port $lookup_port; log $run/room.log"
say "cloud service: http://127.0.0.1:$cloud_port (accounts in $run/cloud.db); log $run/cloud.log"
console_port=$(head -n1 "$run/console.port" 2>/dev/null || true)
if [ -n "$console_port" ]; then
  say "console: http://127.0.0.1:$console_port/console/ (operators: printf '%s\\n' PASSWORD |" \
    "build/play/tools/orvane_cli/orvane-cli --db $run/cloud.db operator add NAME admin)"
fi
say "player $player: documents in $data/player$player"
say "the services stop when the last window opened by this script closes"

store=tablehockey
[ "$player" -ne 1 ] && store=tablehockey-player$player
# Side by side: each window (320 pixels wide) with room for its frame; an
# option of the player's own comes later and wins.
window_x=$((40 + (player - 1) * 360))
"$game_bin" --documents "$data/player$player" --credential-store "$store" \
  --window-position "$window_x,40" \
  --lookup "127.0.0.1:$lookup_port" --room-port "$room_port" --cloud "http://127.0.0.1:$cloud_port" \
  "${game_args[@]}" 9>&-
