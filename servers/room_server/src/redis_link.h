// The store's connection, in the module the cloud service shares (room_directory).
#pragma once

#include "redis_uri.h"
#include "room_directory/redis_link.h"

namespace room_server::detail {
using room_directory::RedisCommand;
using room_directory::RedisLink;
using room_directory::RedisReply;
}  // namespace room_server::detail
