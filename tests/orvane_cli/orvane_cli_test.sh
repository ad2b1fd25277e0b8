#!/usr/bin/env bash
# orvane-cli against a real local cloud service (orvane-server on a free port
# with its own SQLite file and key pair): an account session, documents,
# scores, the operator's actions, the exit codes, and that no key, password,
# session id, admin key or access token ever shows in what the tool prints.
#   orvane_cli_test.sh ORVANE_CLI ORVANE_SERVER WORK_DIR ADMIN_KEY
set -uo pipefail
cli=$1 server=$2 work=$3 admin_key=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
check() { # DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; }
trap cleanup EXIT

# A key pair of this run only: two lines for the service, JSON for the tool.
api_key=apikey-$RANDOM$RANDOM-$$
secret_key=secretkey-$RANDOM$RANDOM-$$
printf '%s\n%s\n' "$api_key" "$secret_key" >server.keys
printf '{"apiKey":"%s","secretKey":"%s"}\n' "$api_key" "$secret_key" >cli.keys
printf '%s\n' "$admin_key" >admin.key
password=pw-$RANDOM$RANDOM-ann
fb_token=fbtoken-$RANDOM$RANDOM-ann
printf '%s\n' "$fb_token" >fb.token

"$server" --port 0 --port-file cloud.port --db cloud.db --keys-file server.keys \
  --argon-memory-kib 8 --quiet >server.log 2>&1 &
server_pid=$!
for _ in $(seq 300); do
  [ -s cloud.port ] && break
  sleep 0.1
done
[ -s cloud.port ] || { echo "FAILED: the cloud service did not start"; cat server.log; exit 1; }
port=$(head -n1 cloud.port)

# run [--in TEXT] ARGS...: sets out, err and code; every line printed is kept
# in transcript for the secrets check at the end.
run() {
  local input=
  if [ "${1-}" = --in ]; then
    input=$2
    shift 2
  fi
  out=$(printf '%s\n' "$input" | "$cli" --cloud "http://127.0.0.1:$port" --key-file cli.keys "$@" \
    2>err.txt)
  code=$?
  err=$(cat err.txt)
  printf '%s\n%s\n' "$out" "$err" >>transcript
}
ann=(--session-id-file ann.session)

# --- usage errors: exit code 2, nothing sent
while IFS='|' read -r what args; do
  # shellcheck disable=SC2086 # the words of a case
  run $args
  check "usage error ($what) exits 2" test "$code" -eq 2
  check "usage error ($what) prints nothing on stdout" test -z "$out"
done <<'CASES'
no service|
an unknown service|nothing getUser ann
an unknown operation|user getUsr ann
too few arguments|user getUser
too many arguments|user getUser ann bob
a number that is not one|score saveUserScore hockey ann twelve
a document that is not JSON|storage insertJSONDocument shop items {colour:red}
a user list that is not a list|score getTopRankingsByGroup hockey {"user":"ann"}
an access token typed on the command line|score getTopNRankersFromFacebook hockey sometoken 3
a session id typed on the command line|user logout somesession
an unknown option|--api-key abc user getUser ann
a cloud URL with a path|--cloud http://127.0.0.1:1/x user getUser ann
a session file that does not exist|--session-id-file missing.session user getUser ann
a CA file that does not exist|--ca-file missing.pem user getUser ann
CASES
run user getUsr ann
check "an unknown operation is named" grep -qF 'no operation "getUsr"' <<<"$err"
run --ca-file missing.pem user getUser ann
check "a CA file that cannot be read is named" grep -qF 'caFile must name a readable file' <<<"$err"

# --- each service lists its operations, with their arguments
for service_operation in "user createUser" "custom runJavaCode" "storage grantAccessOnDoc" \
  "game getAllGamesWithPaging" "score getTopNRankersByGroup" "reward redeemRewards" \
  "push sendPushToTargetUsers" "operator facebook-add"; do
  service=${service_operation% *} operation=${service_operation#* }
  run "$service" --help
  check "$service --help exits 0" test "$code" -eq 0
  check "$service --help lists $operation" grep -qE "^  $operation( |$)" <<<"$out"
done

# --- an account: create, authenticate (password on standard input), get
run user createUser ann "$password" ann@example.com
check "createUser succeeds" test "$code" -eq 0
check "createUser prints the account" grep -qF '"userName": "ann"' <<<"$out"
run --in "$password" --save-session ann.session user authenticate ann -
check "authenticate succeeds" test "$code" -eq 0
check "authenticate saves the session id" test -s ann.session
check "the session file is the owner's only" test "$(stat -c %a ann.session)" = 600
check "authenticate shows the session id hidden" grep -qF '"sessionId": "********"' <<<"$out"
session_id=$(head -n1 ann.session)
run "${ann[@]}" user getUser ann
check "getUser with the saved session succeeds" test "$code" -eq 0
check "getUser prints the e-mail" grep -qF '"email": "ann@example.com"' <<<"$out"
run --in wrong-password user authenticate ann -
check "a wrong password exits 1" test "$code" -eq 1

# --- a fault of the service: exit code 1 with its message and status
run user getUser nobody
check "a fault exits 1" test "$code" -eq 1
check "a fault is printed as error: MESSAGE (HTTP CODE)" grep -qE '^error: .+ \(HTTP 404\)$' <<<"$err"
check "a fault prints nothing on stdout" test -z "$out"
run score saveUserScore "" ann 3
check "a check of the client exits 1" test "$code" -eq 1
check "a check of the client names the argument" grep -qF 'error: GameName parameter can not be blank.' \
  <<<"$err"

# --- documents: store two, query one back, count them (the admin key passes too)
run "${ann[@]}" storage insertJSONDocument shop items '{"colour":"red","size":3}'
check "insertJSONDocument succeeds" test "$code" -eq 0
check "insertJSONDocument answers with the stored document's id" grep -qF '"$oid"' <<<"$out"
run "${ann[@]}" storage insertJSONDocument shop items '{"colour":"blue","size":5}'
run "${ann[@]}" storage findDocumentsByQuery shop items '{"key":"colour","operator":"$eq","value":"red"}'
check "findDocumentsByQuery succeeds" test "$code" -eq 0
check "findDocumentsByQuery finds the red document" grep -qF '"size": 3' <<<"$out"
check "findDocumentsByQuery leaves out the blue one" test "$(grep -c '"colour"' <<<"$out")" -eq 1
run --admin-key-file admin.key storage findAllDocumentsCount shop items
check "findAllDocumentsCount with the admin key counts two" grep -qE '"recordCount": 2' <<<"$out"

# --- access rules set with --acl: bob is refused until ann grants him reading
bob_password=pw-$RANDOM$RANDOM-bob
run user createUser bob "$bob_password" bob@example.com
run --in "$bob_password" --save-session bob.session user authenticate bob -
run "${ann[@]}" --acl '{"user":"ann","permission":"W"}' storage insertJSONDocument shop notes \
  '{"note":"mine"}'
check "insertJSONDocument with --acl stores the rule" grep -qF '"ann": "W"' <<<"$out"
doc_id=$(grep -oE '"\$oid": "[0-9a-f]+"' <<<"$out" | grep -oE '[0-9a-f]{8,}')
run --session-id-file bob.session storage findDocumentById shop notes "$doc_id"
check "to another user a document with rules does not exist" grep -qE '^error: .+ \(HTTP 404\)$' \
  <<<"$err"
run "${ann[@]}" storage grantAccessOnDoc shop notes "$doc_id" '[{"user":"bob","permission":"R"}]'
check "grantAccessOnDoc succeeds" test "$code" -eq 0
run --session-id-file bob.session storage findDocumentById shop notes "$doc_id"
check "the user granted reading reads the document" grep -qF '"note": "mine"' <<<"$out"

# --- scores: two users, each saving their own, the top rankers highest first
run game createGame hockey "table hockey"
check "createGame succeeds" test "$code" -eq 0
run score saveUserScore hockey ann 12
check "saveUserScore without a session is refused" grep -qE '^error: .+ \(HTTP 401\)$' <<<"$err"
run "${ann[@]}" score saveUserScore hockey bob 12
check "saveUserScore for another user is refused" grep -qE '^error: .+ \(HTTP 403\)$' <<<"$err"
run "${ann[@]}" score saveUserScore hockey ann 12
check "saveUserScore in the user's own session succeeds" test "$code" -eq 0
run --session-id-file bob.session score saveUserScore hockey bob 20
run score getTopNRankers hockey 10
check "getTopNRankers succeeds" test "$code" -eq 0
ranked=$(grep -oE '"userName": "[a-z]+"' <<<"$out" | tr '\n' ' ')
check "getTopNRankers lists bob before ann" test "$ranked" = '"userName": "bob" "userName": "ann" '

# --- the operator's Facebook table and the Facebook rankers
run --db cloud.db operator facebook-add @fb.token ann fb-ann "Ann A" "" '["fb-bob"]'
check "facebook-add succeeds" test "$code" -eq 0
run --db cloud.db operator facebook-add - bob fb-bob "Bob B" "" '["fb-ann"]' extra
check "facebook-add refuses a word too many" test "$code" -eq 2
run --in "fbtoken-bob-$RANDOM" --db cloud.db operator facebook-add - bob fb-bob "Bob B" "" '["fb-ann"]'
run score getTopNRankersFromFacebook hockey @fb.token 5
check "getTopNRankersFromFacebook succeeds" test "$code" -eq 0
check "getTopNRankersFromFacebook answers with the friends' profiles" grep -qF '"name": "Bob B"' \
  <<<"$out"

# --- push to a device, read back from the operator's outbox
run "${ann[@]}" push storeDeviceToken ann device-ann-1 ANDROID
check "storeDeviceToken succeeds" test "$code" -eq 0
run --admin-key-file admin.key push sendPushMessageToUser ann "your turn"
check "sendPushMessageToUser succeeds" test "$code" -eq 0
run --db cloud.db operator outbox device-ann-1
check "outbox succeeds" test "$code" -eq 0
check "the outbox holds the message" grep -qF '"message": "your turn"' <<<"$out"
run --db cloud.db operator outbox device-nobody
check "an empty outbox is an empty list" test "$out" = "[]"

# --- a console operator, the password from standard input
operator_password=op-$RANDOM$RANDOM-pass
run --in "$operator_password" --db cloud.db operator add ops admin
check "operator add succeeds" test "$code" -eq 0
check "operator add names the role" grep -qF '"role": "admin"' <<<"$out"
check "the operator's password is stored as an argon2id hash" bash -c \
  'python3 -c "import sqlite3,sys; h=sqlite3.connect(\"cloud.db\").execute(\"select password_hash from console_operators where name=?\",(\"ops\",)).fetchone()[0]; sys.exit(0 if h.startswith(\"\$argon2id\$\") else 1)"'
run --in "$operator_password" --db cloud.db operator add ops
check "operator add again replaces, as a viewer by default" grep -qF '"replaced": true' <<<"$out"
run --in "short" --db cloud.db operator add ops2
check "operator add refuses a short password" test "$code" -eq 1
run --in "$operator_password" --db cloud.db operator add "o<p>s"
check "operator add refuses a name that is not plain" test "$code" -eq 1
run --in "$operator_password" --db cloud.db operator add ops3 root
check "operator add refuses an unknown role" grep -qF 'viewer or admin' <<<"$err"

# --- nothing secret in anything printed
bob_session_id=$(head -n1 bob.session)
for secret in "$api_key" "$secret_key" "$admin_key" "$password" "$bob_password" "$session_id" \
  "$bob_session_id" "$fb_token" "$operator_password"; do
  check "no secret (${#secret} bytes) in what was printed" bash -c '! grep -qF -- "$1" transcript' _ \
    "$secret"
done

[ "$failures" -eq 0 ] || {
  echo "$failures check(s) failed"
  exit 1
}
