#!/usr/bin/env bash
# Runs a cluster of room servers on this machine: a Redis store on a free port, N room servers
# on free ports around it, each of them a lookup service of the cluster's directory. Prints the
# address to give the game's --lookup, then waits; Ctrl-C (or SIGTERM) stops it all.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/room-cluster.sh [--servers N] [--threads T] [--server BIN] [--check]

  --servers N   room servers to start (default 3)
  --threads T   event loops of each server (default 1)
  --server BIN  the rellix-server to run (default: built in build/cluster)
  --check       start it all, ask a lookup, show the directory, and stop (a smoke test)
  --help        this text

Everything listens on 127.0.0.1 only; the servers' logs and port files are in a temporary
folder, removed at the end. Across machines the same is one redis-server that every machine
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

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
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

for i in $(seq "$servers"); do
  "$server_bin" --port 0 --lookup-port 0 --port-file "$run/server$i.ports" --threads "$threads" \
    --cluster "$store" --public-address 127.0.0.1 >"$run/server$i.log" 2>&1 &
  pids+=($!)
done
for i in $(seq "$servers"); do
  for _ in $(seq 100); do [ -f "$run/server$i.ports" ] && break; sleep 0.05; done
  [ -f "$run/server$i.ports" ] || { say "server $i did not start:"; cat "$run/server$i.log"; exit 1; }
done

lookup_port=$(port_value "$run/server1.ports" lookup_port)
say "store $store, $servers servers:"
for i in $(seq "$servers"); do
  say "  server $i: room port $(port_value "$run/server$i.ports" room_port)," \
    "lookups on $(port_value "$run/server$i.ports" lookup_port)"
done
say "lookup: 127.0.0.1:$lookup_port (the game's --lookup 127.0.0.1:$lookup_port)"

if [ "$check" = 1 ]; then
  records=$(redis-cli -p "$redis_port" --scan --pattern 'rellix:server:*' | wc -l)
  say "directory: $records servers"
  [ "$records" -eq "$servers" ] || { say "expected $servers servers in the directory"; exit 1; }
  exit 0
fi
say "Ctrl-C stops it all"
wait "${pids[0]}"
