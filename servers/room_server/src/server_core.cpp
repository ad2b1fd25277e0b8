#include "server_core.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>

#include "cluster_member.h"
#include "cpus.h"
#include "epoll_tags.h"
#include "loop.h"
#include "platform/core/trace.h"

namespace room_server::detail {

std::vector<int> cpusAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

thread_local Loop* ServerCore::current = nullptr;

ServerCore::ServerCore(ServerOptions o)
    : options(std::move(o)),
      clock(options.clock ? *options.clock : platform::SystemClock::instance()) {
  StateConfig config = options.state;
  config.requestsPerCall = options.requestsPerTurn;
  config.deliveriesPerCall = options.deliveriesPerTurn;
  // The state logs with its mutex held, the loops without it: one line at a time either way.
  config.log = [this](std::string_view line) {
    std::lock_guard<std::mutex> g(logMutex);
    if (options.state.log)
      options.state.log(line);
    else
      platform::trace(line);
  };
  state = std::make_unique<RoomState>(config, *this);
  cpus = cpusAllowed();
  const int wanted =
      options.threads > 0 ? options.threads : std::max(1, static_cast<int>(cpus.size()));
  if (!options.pinLoops || cpus.size() < static_cast<std::size_t>(wanted)) cpus.clear();
  const std::size_t count = static_cast<std::size_t>(std::clamp(wanted, 1, 256));
  for (std::size_t i = 0; i < count; ++i) loops.push_back(std::make_unique<Loop>(*this, i));
}

ServerCore::~ServerCore() {
  closeAll();
}

void ServerCore::log(LogLevel level, const std::string& text) {
  if (level > options.state.logLevel || options.state.logLevel == LogLevel::Off) return;
  static constexpr const char* kNames[] = {"", "error", "warn", "info", "debug"};
  const std::string line =
      std::string("room-server ") + kNames[static_cast<int>(level)] + ": " + text;
  std::lock_guard<std::mutex> g(logMutex);
  if (options.state.log)
    options.state.log(line);
  else
    platform::trace(line);
}

Loop& ServerCore::here() {
  return current ? *current : *loops[0];
}

// A room's players share a loop: the one its other players are on (or are moving to, within
// this critical section). A new room goes to the loop that serves the fewest connections, this
// one when it is among them: placed by a hash of their ids, 1,250 rooms give the busiest of four
// loops 5.7 % more than the mean on average, and the busiest loop decides when replies are late.
std::size_t ServerCore::homeOf(const std::string& room, ConnId joiner, const Loop& h) const {
  for (ConnId other : state->playerConnections(room)) {
    if (other == joiner) continue;
    for (auto m = h.moves.rbegin(); m != h.moves.rend(); ++m)
      if (m->first == other) return m->second;
    if (auto r = routes.find(other); r != routes.end()) return r->second;
  }
  std::size_t best = h.index;
  std::int64_t fewest = h.load;
  for (const auto& l : loops)
    if (const std::int64_t n = l->load; n < fewest) {
      fewest = n;
      best = l->index;
    }
  return best;
}

// The loop holding the state serves most connections it writes to itself (a room's players
// share its loop): those are found in its own table first; the rest go by their route.
void ServerCore::send(ConnId id, std::string_view bytes) {
  Loop& h = here();
  if (Conn* c = h.conns.find(id)) {
    h.queueOwn(*c, bytes);
    return;
  }
  auto route = routes.find(id);
  if (route == routes.end() || route->second == h.index) return;  // gone
  Mail m;
  m.kind = Mail::Kind::Own;
  m.id = id;
  m.own.assign(bytes);
  h.post(*loops[route->second], std::move(m));
}

// A connection that joined a room goes to its room's loop when this critical section ends.
void ServerCore::joinedRoom(ConnId id, const std::string& room) {
  if (loops.size() == 1) return;
  Loop& h = here();
  if (!h.conns.find(id)) return;
  const std::size_t home = homeOf(room, id, h);
  if (home == h.index) return;
  h.moves.emplace_back(id, home);
  ++loops[home]->load;
  --h.load;
}

void ServerCore::sendShared(ConnId id, const SharedBytes& message) {
  Loop& h = here();
  if (Conn* c = h.conns.find(id)) return h.queueShared(*c, message);
  auto route = routes.find(id);
  if (route == routes.end() || route->second == h.index) return;  // gone
  Mail m;
  m.kind = Mail::Kind::Shared;
  m.id = id;
  m.shared = message;
  h.post(*loops[route->second], std::move(m));
}

void ServerCore::sendUdp(const platform::Endpoint& to, std::string_view bytes) {
  Datagram& d = here().datagrams.emplace_back();
  d.to.sin_family = AF_INET;
  d.to.sin_addr.s_addr = htonl(to.address);
  d.to.sin_port = htons(to.port);
  d.bytes.assign(bytes);
}

void ServerCore::close(ConnId id) {
  Loop& h = here();
  if (Conn* c = h.conns.find(id)) return h.markClosing(*c);
  auto route = routes.find(id);
  if (route == routes.end() || route->second == h.index) return;  // gone
  Mail m;
  m.kind = Mail::Kind::Close;
  m.id = id;
  h.post(*loops[route->second], std::move(m));
}

platform::Result<void> ServerCore::bindTcp(int& fd, in_addr_t address, int port, const char* what,
                                           std::uint16_t& bound) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0)
    return platform::Error{std::string("cannot listen for ") + what + " on " + options.host + ":" +
                           std::to_string(port) + ": " + std::strerror(errno)};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return {};
}

platform::Result<void> ServerCore::open() {
  if (opened) return platform::Error{"already open"};
  in_addr address{};
  if (::inet_pton(AF_INET, options.host.c_str(), &address) != 1)
    return platform::Error{"bad host " + options.host};
  // The options' reasons include an empty key pair: with one, anyone could
  // sign an AUTH.
  if (auto valid = options.validate(); !valid) return valid;
  Loop& first = *loops[0];
  // TCP first; with port 0 the UDP socket takes the same number.
  if (auto r = bindTcp(listenFd, address.s_addr, options.port, "rooms", boundPort); !r) return r;
  udpFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in u{};
  u.sin_family = AF_INET;
  u.sin_addr = address;
  u.sin_port = htons(boundPort);
  if (::bind(udpFd, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0)
    return platform::Error{"cannot bind UDP port " + std::to_string(boundPort) + ": " +
                           std::strerror(errno)};
  if (options.lookupPort >= 0) {
    if (auto r = bindTcp(lookupFd, address.s_addr, options.lookupPort, "lookups", boundLookupPort);
        !r)
      return r;
    first.watch(lookupFd, tag(kLookupListener), EPOLLIN);
  }
  first.watch(listenFd, tag(kListener), EPOLLIN);
  first.watch(udpFd, tag(kUdp), EPOLLIN);
  advertised = options.advertisedHost;
  if (advertised.empty()) advertised = address.s_addr == INADDR_ANY ? "127.0.0.1" : options.host;
  if (options.cluster.enabled())
    if (auto r = joinCluster(); !r) return r;
  opened = true;
  log(LogLevel::Info,
      "listening on " + options.host + ":" + std::to_string(boundPort) + " (TCP and UDP)" +
          (boundLookupPort ? ", lookups on port " + std::to_string(boundLookupPort) : "") + ", " +
          std::to_string(loops.size()) + " event loop" + (loops.size() > 1 ? "s" : ""));
  return {};
}

// Loops from `first` on get threads of their own.
void ServerCore::startLoops(std::size_t first) {
  for (auto& l : loops) {
    std::lock_guard<std::mutex> g(l->taskMutex);
    l->running = true;  // runOnLoop() from now on goes through the loop
  }
  for (std::size_t i = first; i < loops.size(); ++i)
    loops[i]->thread = std::thread([l = loops[i].get()] { l->loop(); });
}

void ServerCore::stopAll() {
  stopRequested = true;
  for (auto& l : loops) l->wake();
  for (auto& l : loops)
    if (l->thread.joinable()) l->thread.join();
}

void ServerCore::closeAll() {
  if (closed.exchange(true)) return;
  if (cluster) state->setOtherServers(nullptr);
  cluster.reset();  // leaves the cluster
  for (auto& l : loops) {
    l->conns.forEach([](ConnId, Conn& c) { ::close(c.fd); });
    l->conns = {};
    for (auto& m : l->mail)
      if (m.conn) ::close(m.conn->fd);
    l->mail.clear();
    l->lookups.closeAll();
  }
  for (int* fd : {&listenFd, &lookupFd, &udpFd, &signalFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Runs `fn` on loop `l`'s thread and waits for it; on the caller's thread when the loop is not
// running.
void ServerCore::runOn(Loop& l, const std::function<void()>& fn) {
  std::promise<void> done;
  auto f = done.get_future();
  {
    std::unique_lock<std::mutex> g(l.taskMutex);
    if (!l.running) {
      g.unlock();
      fn();
      return;
    }
    l.tasks.emplace_back([&] {
      fn();
      done.set_value();
    });
  }
  l.wake();
  f.wait();
}

}  // namespace room_server::detail
