// The room servers of a room cluster, read from its directory in Redis (the records that
// `rellix-server --cluster` keeps there): for the Status page, which scrapes each one's
// metrics. Blocking, with a time limit on the connect and every reply; the Status board's
// thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/core/result.h"
#include "room_directory/redis_link.h"
#include "room_directory/server_record.h"

namespace cloud_server {

class RoomClusterReader {
 public:
  RoomClusterReader(room_directory::RedisUri uri, int timeoutMs);
  // Every live server's record, by server number; a record that cannot be read is left out.
  // The error names the store without its credentials.
  platform::Result<std::vector<room_directory::ServerRecord>> read();

 private:
  room_directory::RedisUri uri_;
  int timeoutMs_;
  room_directory::RedisLink link_;
};

}  // namespace cloud_server
