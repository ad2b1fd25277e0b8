#!/usr/bin/env bash
# Runs each room client fuzz target for a bounded time on top of the committed
# corpus: run_fuzz.sh BUILD_DIR SECONDS. BUILD_DIR is a build made with clang
# and -DTH_FUZZ=ON (if it lacks the targets they are built next to it). New inputs go to a scratch folder, not into the repository;
# a crash leaves its input in the current folder and fails the script.
set -euo pipefail
build_dir=${1:?usage: run_fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: run_fuzz.sh BUILD_DIR SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

find_target() {
  find "$1" -type f -name "room_client_fuzz_$2" -perm -u+x 2>/dev/null | head -n 1
}

# The targets live with the tests; a fuzz build made without the tests lacks
# them, so build them beside it, limited to the platform and the room client.
if [[ -z "$(find_target "$build_dir" stream)" ]]; then
  own_dir="${build_dir%/}-room_client"
  echo "== building the room client fuzz targets in $own_dir"
  root=$(cd "$here/../.." && pwd)
  CC=clang CXX=clang++ cmake -S "$root" -B "$own_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTH_FUZZ=ON -DTH_TESTS=ON -DTH_BENCH=OFF -DTH_GAME=OFF -DTH_ONLY='^(platform|room_client)$' \
    >/dev/null
  cmake --build "$own_dir" --target room_client_fuzz_stream room_client_fuzz_lookup
  build_dir=$own_dir
fi

status=0
for target in stream lookup; do
  binary=$(find_target "$build_dir" "$target")
  if [[ -z "$binary" ]]; then
    echo "run_fuzz.sh: room_client_fuzz_$target not found under $build_dir" >&2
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
