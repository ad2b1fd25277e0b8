// What one loop hands another.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "room_server/state.h"

namespace room_server::detail {

// What the room state made, on one loop's thread, for a connection of another loop.
struct Mail {
  enum class Kind { Adopt, Own, Shared, Close };
  Kind kind = Kind::Own;
  ConnId id = 0;
  std::string own;
  SharedBytes shared;
  std::vector<ConnId> more;    // Shared: further connections, in order, to queue it for
  std::unique_ptr<Conn> conn;  // Adopt: the connection itself, handed over whole
};

}  // namespace room_server::detail
