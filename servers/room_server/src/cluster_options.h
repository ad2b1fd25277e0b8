// The cluster options' own parts, read once when the server opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "room_server/cluster.h"

namespace room_server::detail {

struct PublicAddress {
  std::string host;
  int port = 0;
};
// HOST:PORT; absent when it is not one.
std::optional<PublicAddress> parsePublicAddress(std::string_view text);

}  // namespace room_server::detail
