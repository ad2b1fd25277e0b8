// The cluster options' own parts, read once when the server opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "room_server/cluster.h"

namespace room_server::detail {

struct PublicAddress {
  std::string host;
  int port = 0;  // 0: the port the server bound
};
// HOST:PORT, or HOST alone for the bound port; absent when it is neither.
std::optional<PublicAddress> parsePublicAddress(std::string_view text);

}  // namespace room_server::detail
