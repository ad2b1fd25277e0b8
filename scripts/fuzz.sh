#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time on top of its
# committed seed corpus: fuzz.sh BUILD_DIR SECONDS. The build is made with
# clang and -DTH_FUZZ=ON (scripts/test.sh does that); its fuzzers.txt lists
# each target with its corpus. New inputs go to a scratch folder, never into
# the repository; a crash leaves its input in the current folder and fails.
set -euo pipefail
build_dir=${1:?usage: fuzz.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz.sh BUILD_DIR SECONDS}
list="$build_dir/fuzzers.txt"
[ -f "$list" ] || { echo "fuzz.sh: $list not found (configure with -DTH_FUZZ=ON)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
count=0
while IFS='|' read -r name binary corpus; do
  [ -n "$name" ] || continue
  count=$((count + 1))
  mkdir -p "$scratch/$name"
  seeds=()
  [ -n "$corpus" ] && seeds+=("$corpus")
  echo "== $name for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "$scratch/$name" "${seeds[@]}" 2>"$scratch/$name.log"; then
    tail -n 40 "$scratch/$name.log" >&2
    echo "fuzz.sh: $name failed" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" | sed 's/^/   /' || true
  fi
done < "$list"
[ "$count" -gt 0 ] || { echo "fuzz.sh: no fuzz targets listed" >&2; exit 1; }
exit $status
