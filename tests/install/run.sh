#!/usr/bin/env bash
# The libraries as another game sees them: installs a build tree into a fresh
# prefix, builds examples/ against that prefix alone (the CMake package, and
# the chat example once more from the pkg-config files), builds the chat
# example a third time in a project that adds the source tree as a
# subdirectory (subdirectory/), then runs the examples against a local room
# server and a local cloud service on free ports and checks what they print.
#
#   run.sh BUILD_DIR SOURCE_DIR ROOM_SERVER CLOUD_SERVER CXX BUILD_TYPE [CXX_FLAGS]
#
# CXX_FLAGS are what the build tree compiled with that a program linking its
# libraries must use too (the sanitizers of a sanitizer build).
set -euo pipefail

if [ $# -lt 6 ]; then
  echo "usage: run.sh BUILD_DIR SOURCE_DIR ROOM_SERVER CLOUD_SERVER CXX BUILD_TYPE [CXX_FLAGS]" >&2
  exit 2
fi
build_dir=$1
source_dir=$2
examples_dir=$source_dir/examples
room_server=$3
cloud_server=$4
cxx=$5
build_type=$6
cxx_flags=${7:-}
warnings="-Wall -Wextra -Wpedantic -Werror"

work=$(mktemp -d "${TMPDIR:-/tmp}/th_install.XXXXXX")
prefix=$work/prefix
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# Waits (generously: the machine is shared, and sanitizers are slow) for a
# file that a server writes once it listens.
wait_for_file() {
  for _ in $(seq 1 1200); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  fail "no $(basename "$1") after 120 s"
}

echo "== install into a fresh prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "cmake --install"
# The installed headers stand on their own: no build tree's generated header.
if grep -rl "BuildSettings" "$prefix/include" >"$work/settings.txt"; then
  fail "installed headers include the build settings: $(tr '\n' ' ' <"$work/settings.txt")"
fi

echo "== build the examples against the CMake package"
cmake -S "$examples_dir" -B "$work/examples" -G Ninja \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$warnings $cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$cxx_flags" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  >"$work/examples-configure.log" 2>&1 || fail "configuring the examples"
package_dir=$(sed -n 's/^Tablehockey_DIR:PATH=//p' "$work/examples/CMakeCache.txt")
case "$package_dir" in
  "$prefix"/*) ;;
  *) fail "the examples found the package at '$package_dir', not in $prefix" ;;
esac
cmake --build "$work/examples" >"$work/examples-build.log" 2>&1 || fail "building the examples"

echo "== build the chat example from the pkg-config files"
pc_file=$(find "$prefix" -name tablehockey-room-client.pc | head -n 1)
[ -n "$pc_file" ] || fail "no tablehockey-room-client.pc under $prefix"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc_file")
for library in tablehockey-core tablehockey-room-client tablehockey-cloud-client \
  tablehockey-cloud-services; do
  pkg-config --cflags --libs "$library" >>"$work/pkg-config.log" 2>&1 || fail "pkg-config $library"
done
# shellcheck disable=SC2046,SC2086  # the flags are words
"$cxx" -std=c++20 $warnings $cxx_flags "$examples_dir/chat/chat.cpp" -o "$work/chat-pc" \
  $(pkg-config --cflags --libs tablehockey-room-client) >"$work/pkg-config-build.log" 2>&1 ||
  fail "building chat.cpp with pkg-config's flags"

echo "== build the chat example with the source tree as a subdirectory"
# Its own compile of the libraries it needs (the sanitizers are not needed:
# nothing of the build tree is linked).
cmake -S "$source_dir/tests/install/subdirectory" -B "$work/subdirectory" -G Ninja \
  -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_CXX_COMPILER="$cxx" -DTH_WERROR=ON \
  -DTH_SOURCE_DIR="$source_dir" >"$work/subdirectory-configure.log" 2>&1 ||
  fail "configuring a project that adds the source tree"
cmake --build "$work/subdirectory" --target tablehockey-chat --parallel 4 \
  >"$work/subdirectory-build.log" 2>&1 || fail "building the chat example in that project"

echo "== run the examples against the local servers"
# A key pair of this run only; the servers and the examples read it from a file.
printf '%s\n%s\n' "$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')" \
  "$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')" >"$work/keys"
od -An -tx1 -N32 /dev/urandom | tr -d ' \n' >"$work/admin.key"
"$room_server" --port 0 --lookup-port 0 --port-file "$work/room.ports" \
  --keys-file "$work/keys" --log-level warn >"$work/room-server.log" 2>&1 &
pids+=($!)
"$cloud_server" --port 0 --port-file "$work/cloud.port" --db "$work/cloud.db" \
  --keys-file "$work/keys" --admin-key-file "$work/admin.key" --argon-memory-kib 1024 --quiet \
  >"$work/cloud-server.log" 2>&1 &
pids+=($!)
wait_for_file "$work/room.ports"
wait_for_file "$work/cloud.port"
room_port=$(sed -n 's/^room_port=//p' "$work/room.ports")
cloud_port=$(cat "$work/cloud.port")

expect_output() {
  local what=$1 expected=$2 log=$3
  shift 3
  "$@" >"$log" 2>&1 || fail "$what exited with $?"
  diff <(printf '%s\n' "$expected") "$log" >"$log.diff" ||
    fail "$what printed something else: $(cat "$log.diff")"
}
chat_heard="bob heard ann in the lobby: hello bob
ann heard bob in the lobby: hello ann"
expect_output "the chat example" "$chat_heard" "$work/chat.log" \
  "$work/examples/chat/tablehockey-chat" 127.0.0.1 "$room_port" "$work/keys"
expect_output "the chat example built with pkg-config" "$chat_heard" "$work/chat-pc.log" \
  "$work/chat-pc" 127.0.0.1 "$room_port" "$work/keys"
expect_output "the chat example built with the source tree" "$chat_heard" \
  "$work/chat-subdirectory.log" "$work/subdirectory/chat/tablehockey-chat" 127.0.0.1 \
  "$room_port" "$work/keys"
expect_output "the score board example" "1. ann 7
2. bob 5
3. cat 4" "$work/scoreboard.log" \
  "$work/examples/scoreboard/tablehockey-scoreboard" \
  "http://127.0.0.1:$cloud_port/Orvane_API_SERVER" "$work/keys" "$work/admin.key"
echo "== the installed package and the source tree build and run the examples"
