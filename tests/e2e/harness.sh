# What the end-to-end scripts share, sourced after they cd into their work folder: the
# processes they started (stopped at exit), a failure that shows the last lines of the logs
# named in $logs (patterns allowed), and a wait on state.

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; wait 2>/dev/null; }
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  local log
  # shellcheck disable=SC2086 # $logs holds names and patterns, split on purpose
  for log in $logs; do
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

# Waits for the game of player $1 (process $2) and fails unless its script ran to its end.
ended_well() {
  wait "$2"
  local code=$?
  [ "$code" -eq 0 ] || fail "$1's script ended with code $code"
}
