// The lookup service: over HTTP/1.0 on a port of its own, a client holding the api key asks
// where the room server is and hears its address and port. Served by loop 0 on its epoll set:
// one request a connection, read whole, answered in one write, then closed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "room_server/protocol.h"

namespace room_server::detail {

class ServerCore;

class LookupService {
 public:
  // Serves through `epollFd`'s set the lookup listener of `server`.
  LookupService(ServerCore& server, int epollFd) : s_(server), ep_(epollFd) {}
  LookupService(const LookupService&) = delete;
  LookupService& operator=(const LookupService&) = delete;

  void acceptAll();                                    // the listener is readable
  void serve(std::uint64_t id, std::uint32_t events);  // a lookup connection's event
  void dropLate(double nowMs);                         // connections that took too long to ask
  void closeAll();

 private:
  // One lookup request: read the head, write the reply, close.
  struct Request {
    int fd = -1;
    std::string in;
    std::string reply;
    std::size_t sent = 0;
    double deadlineMs = 0;
  };

  std::string answer(const LookupParse& parsed) const;
  void drop(std::uint64_t id);

  ServerCore& s_;
  const int ep_;
  std::unordered_map<std::uint64_t, Request> requests_;
  std::uint64_t nextId_ = 1;
  std::array<char, 4096> scratch_{};
};

}  // namespace room_server::detail
