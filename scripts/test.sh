#!/usr/bin/env bash
# Runs every test: a warnings-as-errors build with all tests, each benchmark
# of that build once in its quickest mode (no figure judged: a benchmark that
# fails or reports an error fails the run), the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a
# bounded time on top of its committed corpus.
#   bash scripts/test.sh            everything
#   TH_FUZZ_SECONDS=0 bash ...      skip fuzzing
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/deps.sh

jobs=$(nproc)
fuzz_seconds=${TH_FUZZ_SECONDS:-30}

# Tests that open a window need an X server; one virtual display serves them all.
run_ctest() {
  local dir=$1
  shift
  (cd "$dir" && xvfb-run -a -s "-screen 0 1024x768x24" \
     ctest -j"$jobs" --output-on-failure --timeout 600 "$@")
}

echo "== build (warnings as errors) and test"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTH_WERROR=ON -DTH_BENCH=ON >/dev/null
cmake --build build/ci -j"$jobs"
run_ctest build/ci -LE bench

echo "== run each benchmark once, briefly"
run_ctest build/ci -L bench

echo "== build with ASan+UBSan and test"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTH_WERROR=ON -DTH_SANITIZE=ON -DTH_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
# The X server's GL driver that SDL loads leaks from code that is unloaded by
# exit, which LeakSanitizer cannot attribute or suppress; the windowed path is
# covered by the first stage, so here SDL renders on its dummy driver.
SDL_VIDEODRIVER=dummy run_ctest build/asan

if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz each target for ${fuzz_seconds}s"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTH_FUZZ=ON -DTH_BENCH=OFF -DTH_GAME=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs" --target fuzzers
  bash scripts/fuzz.sh build/fuzz "$fuzz_seconds"
fi
echo "== all tests passed"
