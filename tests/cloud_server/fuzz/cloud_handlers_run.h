// A fuzzed run of the cloud service's handlers: requests signed with the
// service's key pair (so that they get past the signature check) but with
// hostile methods, paths, queries and bodies, written as HTTP, read back by the
// request parser and handed to CloudApi, against a SQLite file in a temporary
// folder (one per process, emptied and given the same two accounts before
// every input). Shared by the libFuzzer target and by the plain test that
// replays the corpus.
//
// The input is a sequence of requests, each:
//   op byte     bits 0-2 the method (GET POST PUT DELETE GET POST PUT PATCH),
//               bits 3-4 the path's base (the user service, the custom code,
//               the user service, none), bits 5-7 the signing (0-2 signed,
//               3 signed with an unknown API key, 4 a wrong signature, 5 a
//               time stamp 400 s old, 6 signed with a sessionId header, 7 no
//               signing headers)
//   path        a length byte, then the bytes after the base
//   query       a length byte, then the bytes after "?" (no "?" when empty)
//   body        two length bytes (big-endian), then the body
// In the path and the body, "$s" stands for the latest session id answered.
// The accounts: "alice" (password "secret-1", email alice@example.com) and
// "bob" (locked, password "secret-2"). Heads are capped at 640 bytes and
// bodies at 4 KiB, so that both limits are within reach.
// Anything wrong traps: a request answered other than exactly once; written
// answer bytes that are not valid UTF-8, not the status and length they were
// given, or not a JSON object; a fault whose status disagrees with its HTTP
// status or whose code is not one of ours; a success without its envelope; an
// internal failure (500) on any input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cloud_server::fuzz {

void cloudHandlersRun(const std::uint8_t* data, std::size_t size);

}  // namespace cloud_server::fuzz
