#!/usr/bin/env bash
# The game executable's command line: --help lists the game's options, its
# screens and the script format; bad values are refused with exit code 2; a
# headless script takes a screenshot and a wait that cannot hold ends the run
# with exit code 3 and a message naming the line.
#   executable_test.sh GAME WORK_DIR
set -uo pipefail
game=$1 work=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

help=$("$game" --help)
check "--help exits 0" test $? -eq 0
for part in "--lookup HOST:PORT" "--room-port N" "--cloud URL" "--realtime" "--credential-store NAME" \
  "Screens (for --start-screen): login menu multiRoom multiplayerLobby multiGame singleGame profile" \
  "wait-screen TIMEOUT_MS NAME" "wait-alert TIMEOUT_MS TITLE" "wait-label TIMEOUT_MS TEXT" "tap-field"; do
  check "--help shows $part" grep -qF -- "$part" <<<"$help"
done

for bad in "--room-port 0" "--room-port 70000" "--room-port x" "--lookup 127.0.0.1" "--lookup :80" \
  "--lookup host:0" "--cloud 127.0.0.1:80" "--cloud ftp://h:1" "--cloud http://h:1/path" "--cloud http://:1"; do
  # shellcheck disable=SC2086 # the option and its value are two words
  err=$("$game" --headless --frames 1 $bad 2>&1 >/dev/null)
  code=$?
  check "$bad is refused with code 2" test "$code" -eq 2
  check "$bad is named in the message" grep -qF -- "${bad%% *}: " <<<"$err"
done
"$game" --headless --frames 1 --credentials none --documents docs --lookup 127.0.0.1:1 \
  --room-port 2 --cloud http://127.0.0.1:3/ >/dev/null 2>&1
check "good endpoint values are taken" test $? -eq 0

err=$("$game" --headless --credentials none --documents docs --script "$here/login_screenshot.script" \
  2>&1 >/dev/null)
code=$?
check "a wait that times out ends the run with code 3" test "$code" -eq 3
check "the message names the line, the wait and the screen shown" \
  grep -qxF "login_screenshot.script:4: waited 300 ms for screen menu; the screen is login" <<<"$err"
signature=$(head -c 8 shots/login.png 2>/dev/null | od -An -tx1 | tr -d ' \n')
check "the headless screenshot is a PNG" test "$signature" = 89504e470d0a1a0a

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
