// A Redis store's address as an operator writes it: redis://[[USER]:PASSWORD@]HOST:PORT[/DB].
#pragma once

#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace room_directory {

struct RedisUri {
  std::string host;
  int port = 6379;
  std::string user;      // empty: the default user
  std::string password;  // empty: no AUTH
  int database = 0;
  // The address without the credentials, for logs.
  std::string shown() const;
};

platform::Result<RedisUri> parseRedisUri(std::string_view text);

}  // namespace room_directory
