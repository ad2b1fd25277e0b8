#!/usr/bin/env bash
# Runs the cloud service as a studio deploys it, on this machine: a throw-away PostgreSQL cluster
# in a folder, N orvane-server instances on it, and HAProxy in front terminating TLS with a
# certificate of a throw-away CA. Prints the https URL and the CA file to give the client, then
# waits; Ctrl-C, SIGTERM, a line "stop" on its input, or `cloud-cluster.sh stop` stops it all.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bash scripts/cloud-cluster.sh [--instances N] [--folder DIR] [--server BIN] [--check]
       bash scripts/cloud-cluster.sh stop [--folder DIR]

  --instances N  orvane-server instances to start (default 3)
  --folder DIR   where the database, certificates, keys and logs go (default: a new
                 temporary folder, removed at the end; a folder given is kept)
  --server BIN   the orvane-server to run (default: built in build/cluster)
  --check        start it all, ask every instance through the balancer, and stop (a smoke test)
  --help         this text

Everything listens on 127.0.0.1, each on a free port. The instances share the API key pair in
FOLDER/keys (made at the first start). The client's settings are printed:
  orvane-cli --cloud https://127.0.0.1:PORT --ca-file FOLDER/tls/ca.pem --key-file FOLDER/keys ...
Across machines the same is one PostgreSQL server, orvane-server --host ADDRESS --db
postgresql://... on each machine, and HAProxy with servers/cloud_server/deploy/haproxy.cfg and a
server line per instance (servers/cloud_server/README.md, "Several instances behind a balancer").
EOF
}

instances=3
folder=
server_bin=
check=0
command=run
if [ "${1:-}" = stop ]; then
  command=stop
  shift
fi
while [ $# -gt 0 ]; do
  case "$1" in
    --instances) instances=${2:?--instances needs a number}; shift 2 ;;
    --folder) folder=${2:?--folder needs a path}; shift 2 ;;
    --server) server_bin=${2:?--server needs a path}; shift 2 ;;
    --check) check=1; shift ;;
    --help | -h) usage; exit 0 ;;
    *) echo "cloud-cluster: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
done
[[ "$instances" =~ ^[1-9][0-9]?$ ]] || {
  echo "cloud-cluster: instances are 1 to 99, got \"$instances\"" >&2
  exit 2
}

say() { echo "cloud-cluster: $*"; }
[ -z "$folder" ] || folder=$(realpath -m "$folder")
# The running cluster's process, for `stop` from another terminal.
pid_file=${folder:+$folder/cloud-cluster.pid}
pid_file=${pid_file:-${XDG_RUNTIME_DIR:-/tmp}/cloud-cluster.pid}
if [ "$command" = stop ]; then
  pid=$(cat "$pid_file" 2>/dev/null || true)
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || { say "no cluster is running ($pid_file)"; exit 1; }
  kill -TERM "$pid"
  say "stopping the cluster (process $pid)"
  exit 0
fi
[ -n "$folder" ] && [ -f "$pid_file" ] && kill -0 "$(cat "$pid_file")" 2>/dev/null && {
  say "a cluster is running on $folder already (process $(cat "$pid_file"))"
  exit 1
}

cd "$(dirname "$0")/.."
command -v haproxy >/dev/null && ls /usr/lib/postgresql/*/bin/initdb >/dev/null 2>&1 ||
  bash scripts/deps.sh
pg_bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
if [ -z "$server_bin" ]; then
  cmake -S . -B build/cluster -G Ninja -DCMAKE_BUILD_TYPE=Release -DTH_TESTS=OFF -DTH_BENCH=OFF \
    -DTH_GAME=OFF >/dev/null
  cmake --build build/cluster -j"${CMAKE_BUILD_PARALLEL_LEVEL:-6}" --target orvane-server >/dev/null
  server_bin=build/cluster/servers/cloud_server/orvane-server
fi
server_bin=$(realpath "$server_bin")

keep_folder=1
if [ -z "$folder" ]; then
  folder=$(mktemp -d "${TMPDIR:-/tmp}/cloud-cluster.XXXXXX")
  keep_folder=0
fi
mkdir -p "$folder"
# The database server runs as "postgres" and must reach its data folder inside.
chmod 711 "$folder"

pids=()
pg_pid=
stop_all() {
  trap - EXIT INT TERM
  # The balancer, then the instances, then the database they use.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$pg_pid" ]; then
    as_pg "$pg_bin/pg_ctl" stop -D "$data" -m fast -w >/dev/null 2>&1 || true
    wait "$pg_pid" 2>/dev/null || true
  fi
  rm -f "$pid_file"
  if [ "$keep_folder" = 0 ]; then rm -rf "$folder"; else say "kept $folder"; fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM
echo $$ >"$pid_file"

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# As the user "postgres" when we are root (the server refuses to run as root).
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# The database: initdb once into the folder, then the server on a free port.
data=$folder/postgres
if [ ! -f "$data/PG_VERSION" ]; then
  mkdir -p "$data"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$data"
  say "initialising a PostgreSQL cluster in $data"
  as_pg "$pg_bin/initdb" -D "$data" -A trust -U postgres -E UTF8 >"$folder/initdb.log" 2>&1 ||
    { say "initdb failed:"; tail -n 20 "$folder/initdb.log"; exit 1; }
fi
for attempt in 1 2 3; do
  pg_port=$(free_port)
  as_pg "$pg_bin/postgres" -D "$data" -p "$pg_port" -k "$data" -c listen_addresses=127.0.0.1 \
    >"$folder/postgres.log" 2>&1 &
  pg_pid=$!
  for _ in $(seq 100); do
    as_pg "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break
    kill -0 "$pg_pid" 2>/dev/null || break
    sleep 0.1
  done
  as_pg "$pg_bin/pg_isready" -q -h 127.0.0.1 -p "$pg_port" && break
  as_pg "$pg_bin/pg_ctl" stop -D "$data" -m fast -w >/dev/null 2>&1 || true
  wait "$pg_pid" 2>/dev/null || true
  pg_pid=
  [ "$attempt" -lt 3 ] || { say "PostgreSQL did not start (log: $folder/postgres.log)"; exit 1; }
done
db=postgresql://postgres@127.0.0.1:$pg_port/postgres
say "PostgreSQL on 127.0.0.1:$pg_port (data in $data)"

# The key pair every instance and client signs with, and the certificates.
if [ ! -f "$folder/keys" ]; then
  (umask 077 && python3 -c 'import secrets; print(secrets.token_hex(16)); print(secrets.token_hex(32))' \
    >"$folder/keys")
fi
[ -f "$folder/tls/balancer.pem" ] || bash servers/cloud_server/deploy/make-certificates.sh "$folder/tls"

servers=
for i in $(seq "$instances"); do
  rm -f "$folder/instance$i.port"
  "$server_bin" --port 0 --port-file "$folder/instance$i.port" --db "$db" \
    --keys-file "$folder/keys" >"$folder/instance$i.log" 2>&1 &
  pids+=($!)
done
for i in $(seq "$instances"); do
  for _ in $(seq 300); do [ -s "$folder/instance$i.port" ] && break; sleep 0.1; done
  [ -s "$folder/instance$i.port" ] || { say "instance $i did not start:"; cat "$folder/instance$i.log"; exit 1; }
  port=$(cat "$folder/instance$i.port")
  servers+="    server cloud$i 127.0.0.1:$port"$'\n'
  say "instance $i on 127.0.0.1:$port (log: $folder/instance$i.log)"
done

cp servers/cloud_server/deploy/haproxy.cfg "$folder/haproxy.cfg"
printf '%s' "$servers" >>"$folder/haproxy.cfg"
export ORVANE_LB_CERT=$folder/tls/balancer.pem
healthy() {
  curl -sf --cacert "$folder/tls/ca.pem" "https://127.0.0.1:$lb_port/health" >/dev/null 2>&1
}
for attempt in 1 2 3; do
  lb_port=$(free_port)
  export ORVANE_LB_BIND=127.0.0.1:$lb_port
  haproxy -db -f "$folder/haproxy.cfg" >"$folder/haproxy.log" 2>&1 &
  lb_pid=$!
  for _ in $(seq 100); do
    healthy && break
    kill -0 "$lb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if healthy; then
    pids+=("$lb_pid")
    break
  fi
  kill "$lb_pid" 2>/dev/null || true
  wait "$lb_pid" 2>/dev/null || true
  [ "$attempt" -lt 3 ] || { say "HAProxy did not start:"; cat "$folder/haproxy.log"; exit 1; }
done

url=https://127.0.0.1:$lb_port
say "HAProxy on $url, $instances instances behind it (log: $folder/haproxy.log)"
say "CA file for the client: $folder/tls/ca.pem"
say "for orvane-cli: --cloud $url --ca-file $folder/tls/ca.pem --key-file $folder/keys"

if [ "$check" = 1 ]; then
  seen=$(for _ in $(seq $((instances * 3))); do
    curl -sf -D - -o /dev/null --cacert "$folder/tls/ca.pem" "$url/health" |
      tr -d '\r' | sed -n 's/^[Xx]-[Cc]loud-[Ii]nstance: //p'
  done | sort -u | wc -l)
  say "instances answering through the balancer: $seen"
  [ "$seen" -eq "$instances" ] || { say "expected $instances"; exit 1; }
  exit 0
fi
say "Ctrl-C, or a line \"stop\", or bash scripts/cloud-cluster.sh stop${folder:+ --folder $folder}: stops it all"
while true; do
  if read -r line; then
    [ "$line" = stop ] && exit 0
  else
    # No input to read (run in the background): wait for a signal.
    wait "${pids[-1]}" || true
    say "HAProxy ended (log: $folder/haproxy.log)"
    exit 1
  fi
done
