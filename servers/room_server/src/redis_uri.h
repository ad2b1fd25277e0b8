// The store's address, in the module the cloud service shares (room_directory).
#pragma once

#include "room_directory/redis_uri.h"

namespace room_server::detail {
using room_directory::parseRedisUri;
using room_directory::RedisUri;
}  // namespace room_server::detail
