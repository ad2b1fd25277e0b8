#include "lookup_service.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cluster_member.h"
#include "epoll_tags.h"
#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "server_core.h"
#include "socket_util.h"

namespace room_server::detail {

namespace {

// How long a lookup connection may take to send its request.
constexpr double kRequestMs = 5000;

void watchFor(int ep, int op, int fd, std::uint64_t t, std::uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = t;
  ::epoll_ctl(ep, op, fd, &e);
}

}  // namespace

void LookupService::acceptAll() {
  for (int i = 0; i < 16; ++i) {
    const int fd = ::accept4(s_.lookupFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::uint64_t id = nextId_++;
    Request& r = requests_[id];
    r.fd = fd;
    r.deadlineMs = s_.now().ms + kRequestMs;
    watchFor(ep_, EPOLL_CTL_ADD, fd, tag(kLookup, id), EPOLLIN);
  }
}

void LookupService::drop(std::uint64_t id) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  ::close(it->second.fd);
  requests_.erase(it);
}

void LookupService::dropLate(double nowMs) {
  std::vector<std::uint64_t> late;
  for (const auto& [id, r] : requests_)
    if (nowMs > r.deadlineMs) late.push_back(id);
  for (std::uint64_t id : late) drop(id);
}

void LookupService::closeAll() {
  for (auto& [id, r] : requests_) ::close(r.fd);
  requests_.clear();
}

// The whole reply to a parsed request: the body goes out with the head in one write, so that it
// arrives whole.
std::string LookupService::answer(const LookupParse& parsed) const {
  platform::Json body = platform::Json::object();
  int status = 200;
  const char* reason = "OK";
  if (parsed.status == LookupParse::Status::Malformed) {
    status = 400;
    reason = "Bad Request";
    body["error"] = parsed.reason;
    s_.log(LogLevel::Warn, "lookup: " + parsed.reason);
  } else if (!platform::constantTimeEquals(parsed.request.apiKey, s_.options.state.apiKey)) {
    status = 403;
    reason = "Forbidden";
    body["error"] = "unknown api key";
    s_.log(LogLevel::Warn, "lookup with an unknown api key");
  } else if (!s_.cluster) {
    body["address"] = s_.advertised;
    body["port"] = static_cast<double>(s_.boundPort);
    s_.log(LogLevel::Debug, "lookup answered");
  } else if (auto chosen = s_.cluster->choose(parsed.request.room, parsed.request.friendName)) {
    body["address"] = chosen->host;
    body["port"] = static_cast<double>(chosen->port);
    // Its number tells a room client that it is in a cluster, and which server a room id names.
    body["server"] = static_cast<double>(chosen->number);
    s_.log(LogLevel::Debug, "lookup answered with server " + std::to_string(chosen->number));
  } else {
    // The directory lapsed (its store is away) or every server is full: no server is named
    // that might take a login it cannot make unique.
    status = 503;
    reason = "Service Unavailable";
    body["error"] = "no room server available";
    s_.log(LogLevel::Warn, "lookup: no room server available");
  }
  return lookupReply(status, reason, platform::writeJson(body));
}

void LookupService::serve(std::uint64_t id, std::uint32_t events) {
  auto it = requests_.find(id);
  if (it == requests_.end()) return;
  Request& r = it->second;
  if (r.reply.empty()) {
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
    const ssize_t n = ::recv(r.fd, scratch_.data(), scratch_.size(), MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) return;
    if (n <= 0) return drop(id);
    r.in.append(scratch_.data(), static_cast<std::size_t>(n));
    const LookupParse parsed = parseLookupRequest(r.in);
    if (parsed.status == LookupParse::Status::Incomplete) return;
    r.reply = answer(parsed);
  }
  while (r.sent < r.reply.size()) {
    const ssize_t n =
        ::send(r.fd, r.reply.data() + r.sent, r.reply.size() - r.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && wouldBlock(errno)) {
      watchFor(ep_, EPOLL_CTL_MOD, r.fd, tag(kLookup, id), EPOLLOUT);
      return;
    }
    if (n <= 0) return drop(id);
    r.sent += static_cast<std::size_t>(n);
  }
  ::shutdown(r.fd, SHUT_WR);
  drop(id);
}

}  // namespace room_server::detail
