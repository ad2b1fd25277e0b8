#!/usr/bin/env bash
# CPU of each game process while windowed: two players in their own windows
# (on one X server) against the real local services on free ports. Each
# creates an account (the two are friends already: their friend lists are
# seeded), the host makes a match and invites the guest, and both sweep their
# paddles along their goal lines for a minute without touching the puck, so
# that the picture changes every frame. Reported per process: the share of
# one core while idle on the menu and while the match runs.
#   xvfb-run -a -s "-screen 0 1024x768x24" bash bench/game/match_cpu.sh BUILD_DIR [MATCH_SECONDS]
set -uo pipefail
build=$(cd "$1" && pwd)
match_seconds=${2:-60}
game=$build/game/tablehockey
work=$(mktemp -d /tmp/th-match-cpu.XXXXXX)
cd "$work"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

wait_for() { # COMMAND SECONDS
  for _ in $(seq $(($2 * 10))); do eval "$1" && return 0; sleep 0.1; done
  echo "timed out: $1" >&2
  for log in host.log guest.log; do echo "--- $log"; tail -n 20 "$log"; done >&2
  exit 1
}
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # user + system, in clock ticks
share() { # PID SECONDS: percent of one core used by PID over the next SECONDS
  local before after
  before=$(ticks "$1")
  sleep "$2"
  after=$(ticks "$1")
  awk -v b="$before" -v a="$after" -v s="$2" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f", 100 * (a - b) / hz / s }'
}

"$build/servers/room_server/rellix-server" --port 0 --lookup-port 0 --port-file room.ports \
  --log-level error >room.log 2>&1 &
pids+=($!)
"$build/servers/cloud_server/orvane-server" --port 0 --port-file cloud.port --db cloud.db \
  --argon-memory-kib 8 >cloud.log 2>&1 &
pids+=($!)
wait_for '[ -s room.ports ] && [ -s cloud.port ]' 30
. ./room.ports
cloud_port=$(head -n1 cloud.port)
suffix=$$

# Sweeps along a goal line, one a second, for the whole match.
sweeps() { # START_MS Y
  local t
  for ((t = 0; t < match_seconds * 1000; t += 1000)); do
    echo "$(($1 + t)) drag 70 $2 250 $2 450"
    echo "$(($1 + t + 500)) drag 250 $2 70 $2 450"
  done
}
account() { # NAME
  cat <<EOF
0 wait-screen 20000 login
100 tap 120 258
200 type $1
300 key enter
400 tap 120 300
500 type $1@example.com
600 key enter
700 tap 120 342
800 type pass-$1
900 key enter
1000 tap 260 300
1000 wait-screen 30000 menu
1100 screenshot menu.png
EOF
}
{
  account "host$suffix"
  cat <<EOF
9000 tap 97 218
9000 wait-screen 10000 multiRoom
9000 wait-label 20000 Connected
9100 tap 85 325
9100 wait-alert 10000 Send Invite?
9200 alert 1
9200 wait-screen 60000 multiGame
10000 screenshot match.png
EOF
  sweeps 10500 440  # the bottom paddle, well below the resting puck
  echo "$((10500 + match_seconds * 1000 + 500)) quit"
} >host.script
{
  account "guest$suffix"
  cat <<EOF
1100 wait-alert 60000 Game Invite
1200 alert 1
1200 wait-screen 60000 multiGame
1300 screenshot match.png
EOF
  sweeps 1800 300  # the top paddle's target: 250 units higher, at y 50
  echo "$((1800 + match_seconds * 1000 + 500)) quit"
} >guest.script

mkdir -p host guest
echo "host$suffix, " >guest/friends.txt
echo "guest$suffix, " >host/friends.txt
# Verbose, so that the logs show the texts each side received (checked at the
# end); the figures include writing those lines, as they always did before
# the game became quiet by default.
play() { # NAME
  "$game" --log-level verbose --documents "$work/$1" --credentials none --lookup "127.0.0.1:$lookup_port" \
    --room-port "$room_port" --cloud "http://127.0.0.1:$cloud_port" \
    --screenshot-dir "$work/$1" --script "$work/$1.script" >"$1.log" 2>&1 &
  pids+=($!)
}
play guest
guest=${pids[-1]}
wait_for '[ -s guest/menu.png ]' 60
play host
host=${pids[-1]}
wait_for '[ -s host/menu.png ]' 60
# Both idle on the menu (the host makes its match 8 s after reaching it;
# the inactivity rule would cut the guest off after 20 s there).
sleep 1
share "$host" 6 >host.idle &
idle=$!
share "$guest" 6 >guest.idle
wait "$idle"
wait_for '[ -s host/match.png ] && [ -s guest/match.png ]' 90
sleep 3
window=$((match_seconds - 10))
share "$host" "$window" >host.match &
busy=$!
share "$guest" "$window" >guest.match
wait "$busy"
echo "idle on the menu (6 s): host $(cat host.idle) %, guest $(cat guest.idle) % of one core"
echo "match running (${window} s): host $(cat host.match) %, guest $(cat guest.match) % of one core"
if ! grep -q "update peers 1: 5" guest.log || ! grep -q "update peers 1: 4" host.log; then
  echo "error: the paddle targets did not reach the other side" >&2
  exit 1
fi
