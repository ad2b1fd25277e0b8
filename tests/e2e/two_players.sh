#!/usr/bin/env bash
# Players end to end: the real room server and cloud service on free ports,
# and headless games paced in real time, each with its own script, documents
# folder and protected storage. Alice and Bob create accounts; Bob waits on
# the menu far longer than the old inactivity limit and still gets Alice's
# friend request and invitation; they play one match to its end, and a
# second that Bob leaves in the middle (Alice is told); Alice's last
# invitation, to Bob who has gone, is refused and she is told. Carol plays
# through a forwarder that the test stops for 30 s: Alice's friend request,
# refused while Carol is cut off, reaches her once the link is back. Then
# Alice starts again and logs in with her remembered values.
# Every step waits on state: the scripts wait for screens, alerts and labels;
# this harness waits for files and log lines, each with a generous limit.
#   two_players.sh GAME ROOM_SERVER CLOUD_SERVER FAULT_PROXY WORK_DIR
set -uo pipefail
game=$1 room_server=$2 cloud_server=$3 fault_proxy=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/alice" "$work/bob" "$work/carol"
cd "$work"

logs="room.log cloud.log proxy.log alice.log bob.log carol.log alice-again.log"
. "$here/harness.sh"

"$room_server" --port 0 --lookup-port 0 --port-file room.ports --log-level info >room.log 2>&1 &
pids+=($!)
"$cloud_server" --port 0 --port-file cloud.port --db cloud.db --argon-memory-kib 8 >cloud.log 2>&1 &
pids+=($!)
wait_for '[ -s room.ports ] && [ -s cloud.port ]' 30 || fail "the services did not start"
. ./room.ports
cloud_port=$(head -n1 cloud.port)
echo "room server on $room_port (lookup $lookup_port), cloud service on $cloud_port"

# Protected storage persists between Alice's two runs only with a Secret
# Service (this test runs inside its own session bus when one can start).
credentials=none
[ "${TH_SECRET_SERVICE:-}" = 1 ] && credentials=secret
echo "protected storage: $credentials"

play() { # NAME SCRIPT LOG ROOM_PORT [GAME OPTION...]
  local name=$1 script=$2 log=$3 port=$4
  shift 4
  "$game" --headless --realtime --documents "$work/$name" --credentials "$credentials" \
    --credential-store "tablehockey-e2e-$name" --lookup "127.0.0.1:$lookup_port" \
    --room-port "$port" --cloud "http://127.0.0.1:$cloud_port" \
    --screenshot-dir "$work/$name" --script "$here/$script" "$@" >"$log" 2>&1
}

# Carol's link to the room server: a forwarder the test stops and starts again.
start_proxy() { # [--listen-port N]
  rm -f proxy.port
  "$fault_proxy" --target "127.0.0.1:$room_port" --port-file proxy.port "$@" >>proxy.log 2>&1 &
  proxy=$!
  pids+=($proxy)
  wait_for '[ -s proxy.port ]' 30 || fail "the forwarder did not start"
  . ./proxy.port
}
start_proxy

# Bob and Carol first: a friend request reaches only a player who is online.
# Alice and Bob trace every text (the checks below read them); Carol keeps
# the default, quiet log.
play bob bob.script bob.log "$room_port" --log-level verbose &
bob=$!
pids+=($bob)
play carol carol.script carol.log "$proxy_port" &
carol=$!
pids+=($carol)
wait_for 'grep -q "user bob online" room.log' 60 || fail "Bob did not come online"
bob_online_at=$SECONDS
wait_for 'grep -q "user carol online" room.log' 60 || fail "Carol did not come online"

# The cut: Carol's session ends on the room server once its recovery
# allowance has passed.
kill "$proxy"
wait "$proxy" 2>/dev/null
cut_at=$SECONDS
wait_for 'grep -q "user carol offline" room.log' 60 || fail "Carol's session did not end"

play alice alice.script alice.log "$room_port" --log-level verbose &
alice=$!
pids+=($alice)

# Bob, waiting on the menu all along, still gets Alice's friend request.
wait_for 'grep -q "private chat from alice: 1" bob.log' 120 || fail "Bob got no friend request"
bob_waited=$((SECONDS - bob_online_at))
echo "Bob waited $bob_waited s on the menu for the friend request"
[ "$bob_waited" -gt 20 ] || fail "Bob waited only $bob_waited s: the test needs more than 20"

# The link comes back 30 s after the cut, once Alice has been refused.
wait_for 'grep -q "private chat to carol refused" alice.log' 120 ||
  fail "Alice's request to Carol was not refused while Carol was cut off"
while [ $((SECONDS - cut_at)) -lt 30 ]; do sleep 0.5; done
start_proxy --listen-port "$proxy_port"
echo "Carol's link was cut for $((SECONDS - cut_at)) s"

ended_well Alice "$alice"
ended_well Bob "$bob"
ended_well Carol "$carol"

# Friends on every device, each name once; one ticket fewer per match begun.
[ "$(cat alice/friends.txt 2>/dev/null)" = "bob, carol, " ] || fail "Alice's friends: $(cat alice/friends.txt 2>&1)"
[ "$(cat bob/friends.txt 2>/dev/null)" = "alice, " ] || fail "Bob's friends: $(cat bob/friends.txt 2>&1)"
[ "$(cat carol/friends.txt 2>/dev/null)" = "alice, " ] || fail "Carol's friends: $(cat carol/friends.txt 2>&1)"
[ -z "$(cat alice/pendingFriends.txt 2>/dev/null)" ] || fail "Alice still waits on: $(cat alice/pendingFriends.txt)"
[ "$(cat alice/Tickets.txt 2>/dev/null)" = 8 ] || fail "Alice's tickets: $(cat alice/Tickets.txt 2>&1)"
[ "$(cat bob/Tickets.txt 2>/dev/null)" = 8 ] || fail "Bob's tickets: $(cat bob/Tickets.txt 2>&1)"
# No inactivity disconnect anywhere, however long the waits on the menu.
! grep -q "Connect Again\|disconnected due to inactivity" alice.log bob.log carol.log ||
  fail "a player was disconnected for inactivity"
# Quiet by default: Carol's log holds a few dozen lines, not one per text.
carol_lines=$(wc -l <carol.log)
[ "$carol_lines" -lt 80 ] || fail "Carol's default log has $carol_lines lines"
# Each side heard the other's paddle: the guest's "4" at the host, the host's "5" at the guest.
grep -qx "update peers 1: 4" alice.log || fail "Alice never received Bob's paddle target"
grep -qx "update peers 1: 5" bob.log || fail "Bob never received Alice's paddle target"
# The headless screenshot of the match is a PNG.
[ "$(head -c 8 alice/multiGame.png 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "no PNG screenshot of the match"

if [ "$credentials" = secret ]; then
  play alice alice_again.script alice-again.log "$room_port"
  code=$?
  [ "$code" -eq 0 ] || fail "Alice's second login ended with code $code"
else
  echo "SKIPPED the second login: no Secret Service, so no password is remembered"
fi
echo "players: accounts, friends (one through a cut link), two matches (one left midway), refusals told, tickets and the second login all as expected"
