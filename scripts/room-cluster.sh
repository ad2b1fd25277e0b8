#!/usr/bin/env bash
# Runs a cluster of room servers on this machine: a Redis store on a free port and N room servers
# around it, each on an address of its own (127.0.0.2, 127.0.0.3, ...) and one room port for all
# (the room client connects to the address a lookup names on its own room port), each of them a
# lookup service of the cluster's directory. Prints the options to give the game (--lookup and
# --room-port), then waits; Ctrl-C (or SIGTERM) stops it all.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/room-cluster.sh [--servers N] [--threads T] [--server BIN] [--check]

  --servers N   room servers to start (default 3)
  --threads T   event loops of each server (default 1)
  --server BIN  the rellix-server to run (default: built in build/cluster)
  --check       start it all, ask a lookup, show the directory, and stop (a smoke test)
  --help        this text

Everything listens on loopback addresses only (the store on 127.0.0.1, server i on
127.0.0.(i+1)); the servers' logs and port files are in a temporary folder, removed at the end. Across machines the same is one redis-server that every machine
reaches and, on each machine, rellix-server --host 0.0.0.0 --cluster redis://STORE:PORT
--public-address THIS_HOST (servers/room_server/README.md, "In a cluster").
EOF
}

servers=3
threads=1
server_bin=
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --servers) servers=${2:?--servers needs a number}; shift 2 ;;
    --threads) threads=${2:?--threads needs a number}; shift 2 ;;
    --server) server_bin=${2:?--server needs a path}; shift 2 ;;
    --check) check=1; shift ;;
    --help | -h) usage; exit 0 ;;
    *) echo "room-cluster: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
for n in "$servers" "$threads"; do
  [[ "$n" =~ ^[1-9][0-9]?$ ]] || { echo "room-cluster: counts are 1 to 99, got \"$n\"" >&2; exit 2; }
done
host_of() { echo "127.0.0.$(($1 + 1))"; }

say() { echo "room-cluster: $*"; }
cd "$(dirname "$0")/.."

command -v redis-server >/dev/null || bash scripts/deps.sh
if [ -z "$server_bin" ]; then
  cmake -S . -B build/cluster -G Ninja -DCMAKE_BUILD_TYPE=Release -DTH_TESTS=OFF -DTH_BENCH=OFF \
    >/dev/null
  cmake --build build/cluster -j"${CMAKE_BUILD_PARALLEL_LEVEL:-8}" --target rellix-server >/dev/null
  server_bin=build/cluster/servers/room_server/rellix-server
fi

run=$(mktemp -d "${TMPDIR:-/tmp}/room-cluster.XXXXXX")
pids=()
stop_all() {
  trap - EXIT INT TERM
  # The servers first, so that each leaves the directory while the store still answers.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

# A port free for TCP and UDP on every address named (the first, when none is).
free_port() {
  python3 - "$@" <<'PY'
import socket, sys
hosts = sys.argv[1:] or ["127.0.0.1"]
for _ in range(50):
    probe = socket.socket()
    probe.bind((hosts[0], 0))
    port = probe.getsockname()[1]
    held = [probe]
    try:
        for h in hosts:
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                if h == hosts[0] and kind == socket.SOCK_STREAM:
                    continue
                s = socket.socket(socket.AF_INET, kind)
                held.append(s)
                s.bind((h, port))
        print(port)
        break
    except OSError:
        pass
    finally:
        for s in held:
            s.close()
PY
}
port_value() { sed -n "s/^$2=\\([0-9]*\\)$/\\1/p" "$1" 2>/dev/null; }

# The store, on a port that was free a moment ago (tried again if another program took it).
for attempt in 1 2 3; do
  redis_port=$(free_port)
  redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no \
    --logfile "$run/redis.log" &
  redis_pid=$!
  for _ in $(seq 50); do
    redis-cli -p "$redis_port" ping >/dev/null 2>&1 && break
    kill -0 "$redis_pid" 2>/dev/null || break
    sleep 0.1
  done
  if redis-cli -p "$redis_port" ping >/dev/null 2>&1; then
    pids+=("$redis_pid")
    break
  fi
  kill "$redis_pid" 2>/dev/null || true
  [ "$attempt" -lt 3 ] || { say "redis-server did not start (log: $run/redis.log)"; exit 1; }
done
store="redis://127.0.0.1:$redis_port"

hosts=()
for i in $(seq "$servers"); do hosts+=("$(host_of "$i")"); done
room_port=$(free_port "${hosts[@]}")
[ -n "$room_port" ] || { say "no room port is free on ${hosts[*]}"; exit 1; }
for i in $(seq "$servers"); do
  "$server_bin" --host "$(host_of "$i")" --port "$room_port" --lookup-port 0 \
    --port-file "$run/server$i.ports" --threads "$threads" --cluster "$store" \
    --public-address "$(host_of "$i")" >"$run/server$i.log" 2>&1 &
  pids+=($!)
done
for i in $(seq "$servers"); do
  for _ in $(seq 100); do [ -f "$run/server$i.ports" ] && break; sleep 0.05; done
  [ -f "$run/server$i.ports" ] || { say "server $i did not start:"; cat "$run/server$i.log"; exit 1; }
done

lookup_port=$(port_value "$run/server1.ports" lookup_port)
say "store $store, $servers servers on room port $room_port:"
for i in $(seq "$servers"); do
  say "  server $i: $(host_of "$i"), lookups on port $(port_value "$run/server$i.ports" lookup_port)"
done
say "for the game: --lookup $(host_of 1):$lookup_port --room-port $room_port"

if [ "$check" = 1 ]; then
  records=$(redis-cli -p "$redis_port" --scan --pattern 'rellix:server:*' | wc -l)
  say "directory: $records servers"
  [ "$records" -eq "$servers" ] || { say "expected $servers servers in the directory"; exit 1; }
  exit 0
fi
say "Ctrl-C stops it all"
wait "${pids[0]}"
