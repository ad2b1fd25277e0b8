#!/usr/bin/env bash
# Two players end to end: the real room server and cloud service on free
# ports, and two headless games paced in real time, each with its own script,
# documents folder and protected storage. Alice and Bob create accounts,
# become friends, play one match and are back on the menu with one ticket
# fewer; then Alice starts again and logs in with her remembered values.
# Every step waits on state: the scripts wait for screens, alerts and labels;
# this harness waits for files and log lines, each with a generous limit.
#   two_players.sh GAME ROOM_SERVER CLOUD_SERVER WORK_DIR
set -uo pipefail
game=$1 room_server=$2 cloud_server=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work/alice" "$work/bob"
cd "$work"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  for log in room.log cloud.log alice.log bob.log alice-again.log; do
    [ -f "$log" ] || continue
    echo "--- last lines of $log"
    tail -n 40 "$log"
  done
  exit 1
}

# Waits up to $2 seconds for the command "$1" to succeed.
wait_for() {
  local what=$1 seconds=$2
  for _ in $(seq $((seconds * 10))); do
    eval "$what" && return 0
    sleep 0.1
  done
  return 1
}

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

play() { # NAME SCRIPT LOG
  "$game" --headless --realtime --documents "$work/$1" --credentials "$credentials" \
    --credential-store "tablehockey-e2e-$1" --lookup "127.0.0.1:$lookup_port" \
    --room-port "$room_port" --cloud "http://127.0.0.1:$cloud_port" \
    --screenshot-dir "$work/$1" --script "$here/$2" >"$3" 2>&1
}

# Bob first: a friend request reaches only a player who is online.
play bob bob.script bob.log &
bob=$!
pids+=($bob)
wait_for 'grep -q "user bob online" room.log' 60 || fail "Bob did not come online"
play alice alice.script alice.log &
alice=$!
pids+=($alice)

wait "$alice"
code=$?
[ "$code" -eq 0 ] || fail "Alice's script ended with code $code"
wait "$bob"
code=$?
[ "$code" -eq 0 ] || fail "Bob's script ended with code $code"

# Friends on both devices, one ticket fewer on each.
[ "$(cat alice/friends.txt 2>/dev/null)" = "bob, " ] || fail "Alice's friends: $(cat alice/friends.txt 2>&1)"
[ "$(cat bob/friends.txt 2>/dev/null)" = "alice, " ] || fail "Bob's friends: $(cat bob/friends.txt 2>&1)"
[ "$(cat alice/Tickets.txt 2>/dev/null)" = 9 ] || fail "Alice's tickets: $(cat alice/Tickets.txt 2>&1)"
[ "$(cat bob/Tickets.txt 2>/dev/null)" = 9 ] || fail "Bob's tickets: $(cat bob/Tickets.txt 2>&1)"
# Each side heard the other's paddle: the guest's "4" at the host, the host's "5" at the guest.
grep -qx "update peers 1: 4" alice.log || fail "Alice never received Bob's paddle target"
grep -qx "update peers 1: 5" bob.log || fail "Bob never received Alice's paddle target"
# The headless screenshot of the match is a PNG.
[ "$(head -c 8 alice/multiGame.png 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "no PNG screenshot of the match"

if [ "$credentials" = secret ]; then
  play alice alice_again.script alice-again.log
  code=$?
  [ "$code" -eq 0 ] || fail "Alice's second login ended with code $code"
else
  echo "SKIPPED the second login: no Secret Service, so no password is remembered"
fi
echo "two players: accounts, friends, one match, tickets and the second login all as expected"
