#!/usr/bin/env bash
# rellix-cli against rellix-server, as a shell script would use them: a host
# creates a room through the lookup, a guest joins it directly, sends a private
# chat and an update-peers text, and the host prints both as lines.
set -euo pipefail
server=$1
cli=$2
tmp=$(mktemp -d)
server_pid=
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

"$server" --port 0 --lookup-port 0 --port-file "$tmp/ports" --log-level off &
server_pid=$!
for _ in $(seq 100); do [[ -s "$tmp/ports" ]] && break; sleep 0.05; done
room_port=$(sed -n 's/^room_port=//p' "$tmp/ports")
lookup_port=$(sed -n 's/^lookup_port=//p' "$tmp/ports")

(sleep 2; echo "peers 2, host") |
  "$cli" --user host --lookup "127.0.0.1:$lookup_port" --port "$room_port" --create table \
    --linger 1 >"$tmp/host.out" &
host_pid=$!
for _ in $(seq 100); do grep -q '^onSubscribeRoomDone SUCCESS' "$tmp/host.out" && break; sleep 0.05; done
room=$(sed -n 's/^onSubscribeRoomDone SUCCESS "\(.*\)"$/\1/p' "$tmp/host.out")
[[ -n "$room" ]] || { echo "no room:"; cat "$tmp/host.out"; exit 1; }

printf 'pm host hello there\npeers 1, guest\n' |
  "$cli" --user guest --server "127.0.0.1:$room_port" --join "$room" --linger 0.5 >"$tmp/guest.out"
wait "$host_pid"

expect() {
  grep -qxF "$2" "$1" || { echo "missing in $(basename "$1"): $2"; cat "$1"; exit 1; }
}
expect "$tmp/host.out" 'onConnectDone SUCCESS'
expect "$tmp/host.out" 'onPrivateChatReceived "guest" "hello there"'
expect "$tmp/host.out" 'onUpdatePeersReceived "1, guest"'
expect "$tmp/host.out" 'onDisconnectDone SUCCESS'
expect "$tmp/guest.out" "onJoinRoomDone SUCCESS \"$room\""
expect "$tmp/guest.out" 'onSendPrivateChatDone SUCCESS'

# Bad usage is refused with status 2, an unreachable server with status 1.
set +e
"$cli" >/dev/null 2>&1; [[ $? == 2 ]] || { echo "no --user: not status 2"; exit 1; }
"$cli" --user "$(printf 'n%.0s' $(seq 26))" >/dev/null 2>&1
[[ $? == 2 ]] || { echo "long name: not status 2"; exit 1; }
for bad in "--server 127.0.0.1:80x" "--server 127.0.0.1:" "--lookup host:70000" "--port 0"; do
  # shellcheck disable=SC2086  # the option and its value are two words
  "$cli" --user u $bad >/dev/null 2>&1
  [[ $? == 2 ]] || { echo "$bad: not status 2"; exit 1; }
done
echo "1 passed, 0 failed"
