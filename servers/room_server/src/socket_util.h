// Small helpers for the loops' sockets.
#pragma once

#include <netinet/in.h>

#include <cerrno>

#include "platform/core/net.h"

namespace room_server::detail {

inline platform::Endpoint endpointOf(const sockaddr_in& a) {
  return platform::Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

inline bool wouldBlock(int e) {
  return e == EAGAIN || e == EWOULDBLOCK;
}

}  // namespace room_server::detail
