// The lookup service's HTTP, served by loop 0.
#include "loop.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "epoll_tags.h"
#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

// Takes at most 16 connections a call, so that a burst of lookups cannot hold the loop's turn; a
// failed accept, an empty backlog included, ends the round.
void Loop::acceptLookups() {
  for (int i = 0; i < 16; ++i) {
    const int fd = ::accept4(s.lookupFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // The epoll tag carries this id rather than the descriptor, whose number the kernel may reuse:
    // a late event for a dropped lookup then finds no entry.
    const std::uint64_t id = nextLookupId++;
    LookupConn& l = lookups[id];
    l.fd = fd;
    // Set once, five seconds after the accept; later reads do not extend it.
    l.deadlineMs = s.now().ms + 5000;
    watch(fd, tag(kLookup, id), EPOLLIN);
  }
}

// An id already dropped is ignored. References into the entry dangle afterwards, so callers return
// at once.
void Loop::dropLookup(std::uint64_t id) {
  auto it = lookups.find(id);
  if (it == lookups.end()) return;
  ::close(it->second.fd);
  lookups.erase(it);
}

// An empty reply means the request is still being read; once it is built, later events go straight
// to sending.
void Loop::serveLookup(std::uint64_t id, std::uint32_t events) {
  auto it = lookups.find(id);
  if (it == lookups.end()) return;
  LookupConn& l = it->second;
  if (l.reply.empty()) {
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
    const ssize_t n = ::recv(l.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) return dropLookup(id);
    l.in.append(scratch.data(), static_cast<std::size_t>(n));
    const LookupParse parsed = parseLookupRequest(l.in);
    // The bytes stay in the entry, and the next read is appended before parsing again from the
    // start.
    if (parsed.status == LookupParse::Status::Incomplete) return;
    platform::Json body = platform::Json::object();
    int status = 200;
    const char* reason = "OK";
    if (parsed.status == LookupParse::Status::Malformed) {
      status = 400;
      reason = "Bad Request";
      body["error"] = parsed.reason;
      s.log(LogLevel::Warn, "lookup: " + parsed.reason);
    } else if (!platform::constantTimeEquals(parsed.request.apiKey, s.options.state.apiKey)) {
      status = 403;
      reason = "Forbidden";
      body["error"] = "unknown api key";
      s.log(LogLevel::Warn, "lookup with an unknown api key");
    } else {
      body["address"] = s.advertised;
      body["port"] = static_cast<double>(s.boundPort);
      s.log(LogLevel::Debug, "lookup answered");
    }
    // The body goes out with the head in one write, so that it arrives whole.
    l.reply = lookupReply(status, reason, platform::writeJson(body));
  }
  while (l.sent < l.reply.size()) {
    const ssize_t n =
        ::send(l.fd, l.reply.data() + l.sent, l.reply.size() - l.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) {
      // With 120 of 300 bytes sent, the next writable event resumes at byte 120.
      rewatch(l.fd, tag(kLookup, id), EPOLLOUT);
      return;
    }
    if (n <= 0) return dropLookup(id);
    l.sent += static_cast<std::size_t>(n);
  }
  ::shutdown(l.fd, SHUT_WR);
  dropLookup(id);
}

}  // namespace room_server::detail
