#!/bin/bash
# The room server's capacity and latency figures, one measurement session, run one after another
# (SCALING.md gives what each means): one loop against the minimal relay, their runs alternating;
# two loops; four loops; four loops against the relay on four threads; the idle relay against a
# TCP round trip. Needs 15 CPUs (the server on the last ones, the generator on the others) and a
# machine doing nothing else heavy; takes about ten minutes.
#   bench/room_server/figures.sh [BUILD_DIR]   (default build/ci)
set -euo pipefail
build=${1:-build/ci}
load="$build/bench/room_server/room_server_load"
[ -x "$load" ] || { echo "no $load: build the project first" >&2; exit 1; }
common=(--find-max --step 100 --repeat 3 --seconds 3)
stamp() { echo "== $1 at $(date -u +%H:%M) UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
stamp "one loop against the minimal relay"
"$load" --compare "${common[@]}" --clients 700 --server-cpus 14 --generator-cpus 1-12
stamp "two loops"
"$load" "${common[@]}" --clients 1400 --threads 2 --server-cpus 13,14 --generator-cpus 1-12
stamp "four loops"
"$load" "${common[@]}" --clients 2600 --threads 4 --server-cpus 11-14 --generator-cpus 1-10
stamp "four loops against the minimal relay on four threads"
"$load" --compare "${common[@]}" --clients 3000 --threads 4 --server-cpus 11-14 \
  --generator-cpus 1-10
stamp "latency"
"$load" --latency --repeat 3 --server-cpus 14 --generator-cpus 1-12
stamp "end"
