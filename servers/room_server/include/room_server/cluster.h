// How a room server joins a cluster of room servers that share a Redis store: it registers
// itself in the store's directory (where clients reach it, how many players it holds and can
// hold) under a time-to-live it refreshes, and the lookup service answers from that directory.
// Without a store address the server stands alone, as it always has.
#pragma once

#include <string>

#include "platform/core/result.h"

namespace room_server {

struct ClusterOptions {
  // redis://[[USER]:PASSWORD@]HOST:PORT[/DB]; empty: not clustered. May carry a password: it is
  // never logged.
  std::string redisUri;
  // HOST:PORT that players elsewhere connect to (the room port, as they reach it); HOST alone:
  // the port the server bound.
  std::string publicAddress;
  int capacity = 0;  // players this server takes before the lookup stops naming it; 0: 800 a loop
  // A server whose record is not refreshed within ttlMs is out of the directory.
  double ttlMs = 6000;
  double refreshMs = 2000;  // how often the record is refreshed and the directory read
  bool enabled() const { return !redisUri.empty(); }
  platform::Result<void> validate() const;
};

}  // namespace room_server
