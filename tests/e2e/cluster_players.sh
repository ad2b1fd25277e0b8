#!/usr/bin/env bash
# Two players end to end on a cluster of three room servers: a store and the
# servers started by scripts/room-cluster.sh, the cloud service on a free
# port, and two headless games with the game's own --lookup and --room-port,
# each paced in real time with its own script and documents folder. Bob and
# Alice sign in on different servers; Alice's friend request and invitation
# cross to Bob's server as private chats; Bob's game follows her room to her
# server, and they play a match to its end.
# Every step waits on state, each wait with a generous limit.
#   cluster_players.sh GAME ROOM_SERVER CLOUD_SERVER WORK_DIR
set -uo pipefail
game=$1 room_server=$2 cloud_server=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

rm -rf "$work"
mkdir -p "$work/alice" "$work/bob"
cd "$work"

logs="cluster.log cloud.log alice.log bob.log room-cluster.*/server*.log"
. "$here/harness.sh"

command -v redis-server >/dev/null || { echo "SKIPPED: redis-server is not installed"; exit 0; }
# The cluster's run folder (servers' logs) inside this test's.
TMPDIR=$work bash "$root/scripts/room-cluster.sh" --servers 3 --server "$room_server" >cluster.log 2>&1 &
pids+=($!)
"$cloud_server" --port 0 --port-file cloud.port --db cloud.db --argon-memory-kib 8 >cloud.log 2>&1 &
pids+=($!)
wait_for 'grep -q "for the game:" cluster.log && [ -s cloud.port ]' 60 || fail "the services did not start"
for_game=$(sed -n 's/^room-cluster: for the game: //p' cluster.log)
cloud_port=$(head -n1 cloud.port)
echo "cluster: $for_game; cloud service on $cloud_port"

play() { # NAME SCRIPT LOG
  local name=$1 script=$2 log=$3
  # shellcheck disable=SC2086 # the cluster's options, split as printed
  "$game" --headless --realtime --documents "$work/$name" --credentials none \
    $for_game --cloud "http://127.0.0.1:$cloud_port" --log-level verbose \
    --screenshot-dir "$work/$name" --script "$here/$script" >"$log" 2>&1
}
# The server a user signed in on, by its log.
server_of() { grep -l "user $1 online" room-cluster.*/server*.log 2>/dev/null | head -n1; }

# Bob first; the directory sends Alice, who comes next, to an emptier server.
play bob bob_cluster.script bob.log &
bob=$!
pids+=($bob)
wait_for '[ -n "$(server_of bob)" ]' 60 || fail "Bob did not come online"
# The directory places Alice apart from Bob once it counts him: his server's record says so at
# its next refresh, and every server's directory reads the records again within one refresh
# period (2 s) of that.
store_port=$(sed -n 's/^room-cluster: store redis:\/\/127.0.0.1:\([0-9]*\),.*/\1/p' cluster.log)
bob_host=$(sed -n 's/.*listening on \([0-9.]*\):.*/\1/p' "$(server_of bob)")
counted() {
  local key
  for key in $(redis-cli -p "$store_port" --scan --pattern 'rellix:server:*'); do
    redis-cli -p "$store_port" get "$key" | grep -q " $bob_host:[0-9]* [1-9]" && return 0
  done
  return 1
}
wait_for counted 30 || fail "Bob's server never counted him"
sleep 3
play alice alice_cluster.script alice.log &
alice=$!
pids+=($alice)
wait_for '[ -n "$(server_of alice)" ]' 60 || fail "Alice did not come online"
bob_server=$(server_of bob) alice_server=$(server_of alice)
echo "Bob signed in on $(basename "$bob_server" .log), Alice on $(basename "$alice_server" .log)"
[ "$bob_server" != "$alice_server" ] || fail "both players signed in on one server"

ended_well Alice "$alice"
ended_well Bob "$bob"

[ "$(cat alice/friends.txt 2>/dev/null)" = "bob, " ] || fail "Alice's friends: $(cat alice/friends.txt 2>&1)"
[ "$(cat bob/friends.txt 2>/dev/null)" = "alice, " ] || fail "Bob's friends: $(cat bob/friends.txt 2>&1)"
[ "$(cat alice/Tickets.txt 2>/dev/null)" = 9 ] || fail "Alice's tickets: $(cat alice/Tickets.txt 2>&1)"
[ "$(cat bob/Tickets.txt 2>/dev/null)" = 9 ] || fail "Bob's tickets: $(cat bob/Tickets.txt 2>&1)"
# Bob's game followed the room: he is signed in again on Alice's server.
[ "$(grep -c "user bob online" "$alice_server")" -ge 1 ] || fail "Bob never signed in on Alice's server"
grep -qx "update peers 1: 4" alice.log || fail "Alice never received Bob's paddle target"
grep -qx "update peers 1: 5" bob.log || fail "Bob never received Alice's paddle target"
echo "cluster players: on two servers, friends across them, one invited into the other's room, a match played"
