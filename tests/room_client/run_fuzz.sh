#!/usr/bin/env bash
# Runs each room client fuzz target for a bounded time on top of the committed
# corpus: run_fuzz.sh BUILD_DIR SECONDS. BUILD_DIR is a build made with clang
# and -DTH_FUZZ=ON. New inputs go to a scratch folder, not into the repository;
# a crash leaves its input in the current folder and fails the script.
set -euo pipefail
build_dir=${1:?usage: run_fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run_fuzz.sh BUILD_DIR SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
for target in stream lookup; do
  binary=$(find "$build_dir" -type f -name "room_client_fuzz_$target" -perm -u+x | head -n 1)
  if [[ -z "$binary" ]]; then
    echo "run_fuzz.sh: room_client_fuzz_$target not found under $build_dir (configure with CXX=clang++ -DTH_FUZZ=ON)" >&2
    exit 1
  fi
  mkdir -p "$scratch/$target"
  echo "== room_client_fuzz_$target for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      "$scratch/$target" "$here/corpus/$target"; then
    echo "run_fuzz.sh: room_client_fuzz_$target failed" >&2
    status=1
  fi
done
exit $status
