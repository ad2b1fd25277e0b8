#include "room_server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/config_check.h"
#include "platform/core/crypto.h"
#include "platform/core/json.h"
#include "platform/core/trace.h"

namespace room_server {

namespace {

// What an epoll event is about: the kind in the top byte, an id below it.
enum Kind : std::uint64_t { kListener = 1, kLookupListener, kUdp, kWake, kSignal, kConn, kLookup };
constexpr std::uint64_t tag(Kind k, std::uint64_t id = 0) {
  return (static_cast<std::uint64_t>(k) << 56) | id;
}
constexpr Kind kindOf(std::uint64_t t) {
  return static_cast<Kind>(t >> 56);
}
constexpr std::uint64_t idOf(std::uint64_t t) {
  return t & ((std::uint64_t{1} << 56) - 1);
}

platform::Endpoint endpointOf(const sockaddr_in& a) {
  return platform::Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

bool wouldBlock(int e) {
  return e == EAGAIN || e == EWOULDBLOCK;
}

// A piece of a connection's output, sent from `offset` on: bytes of its own (answers,
// gathered into one piece) or bytes shared with other connections (a notification).
struct Chunk {
  SharedBytes shared;  // null: the bytes are `own`
  std::string own;
  std::size_t offset = 0;
  double queuedMs = 0;  // when its first byte was queued
  std::string_view bytes() const { return shared ? std::string_view(shared->bytes) : own; }
  bool deferrable() const { return shared && shared->urgency == Urgency::Deferrable; }
};

// What a queued piece costs besides its bytes (counted against the limits, so that many
// small notifications cost what they hold).
constexpr std::size_t kChunkCost = sizeof(Chunk);
// Answers are gathered into one piece of their own up to this size.
constexpr std::size_t kGatherBytes = 16 * 1024;
// Readers dropped in one turn, and the queue entries they free; when many fall behind at
// once (a lobby of them), the rest go in the next turns, so that freeing their backlogs and
// telling the state of each (whose going offline every lobby listener hears) does not hold
// up the other players.
constexpr int kDropsPerTurn = 4;
constexpr std::size_t kEntriesFreedPerTurn = 20'000;
// Pieces handed to the kernel in one system call.
constexpr int kPiecesPerWrite = 256;
// Bytes written in one turn to connections whose queues hold only lobby-wide notifications;
// the others wait for the next turns, in order. A flood of lobby chat to 400 listeners would
// otherwise have the loop copy megabytes in one turn while a room's relay waits for it.
constexpr std::size_t kDeferrableBytesPerTurn = 32 * 1024;
constexpr int kDeferrableWritesPerTurn = 16;

// One TCP connection of the room server.
struct Conn {
  int fd = -1;
  ConnId id = 0;
  std::string in;                // the start of a request whose rest has not arrived, or requests
                                 // left for a later turn
  std::deque<Chunk> out;         // queued, not yet taken by the kernel
  std::size_t queued = 0;        // bytes in `out` still to send
  std::size_t promptChunks = 0;  // pieces in `out` that are not deferrable
  bool deferredListed = false;   // waiting in the list of deferred writes
  bool outArmed = false;         // the kernel's buffer was full: waiting for EPOLLOUT
  bool dirty = false;            // listed for the flush at the end of this turn
  bool closing = false;          // the state is done with it: flush, then close
  bool overflow = false;         // fell too far behind; dropped, without its backlog, at the flush
  bool inputPending = false;     // whole requests wait in `in` for a later turn
  bool pendingListed = false;    // in the list of connections with requests waiting
  std::uint64_t servedTurn = 0;  // the turn that last handled its waiting requests
  std::string dropReason;
};

// One lookup request: read the head, write the reply, close.
struct LookupConn {
  int fd = -1;
  std::string in;
  std::string reply;
  std::size_t sent = 0;
  double deadlineMs = 0;
};

}  // namespace

struct RoomServer::Impl final : Output {
  ServerOptions options;
  const platform::Clock& clock;
  std::unique_ptr<RoomState> state;
  int ep = -1, listenFd = -1, lookupFd = -1, udpFd = -1, wakeFd = -1, signalFd = -1;
  std::unordered_map<ConnId, Conn> conns;
  std::unordered_map<std::uint64_t, LookupConn> lookups;
  std::vector<ConnId> dirty;
  std::vector<ConnId> pendingInput;  // connections with whole requests left for the next turn
  std::vector<ConnId> laterDrops;    // dropped readers whose close waits for the next turn
  std::deque<ConnId> deferred;       // lobby listeners whose writes wait for a later turn, in order
  std::size_t deferrableBytesLeft = 0;  // of this turn's share
  int deferrableWritesLeft = 0;
  std::uint64_t turn = 0;
  std::uint64_t clockTurn = ~std::uint64_t{0};  // the turn clockMs was read in
  double clockMs = 0;
  int dropsThisTurn = 0;
  std::size_t freedThisTurn = 0;
  std::size_t doomedBytes = 0;  // what the dropped readers' queues, not yet freed, hold
  std::size_t queuedTotal = 0;  // bytes held by all output queues, a shared one counted once
  std::size_t queuedPeak = 0;
  ConnId nextId = 1;
  std::uint64_t nextLookupId = 1;
  std::array<char, 64 * 1024> readBuf{};
  std::uint16_t boundPort = 0, boundLookupPort = 0;
  std::string advertised;
  double nextTickMs = 0;
  bool acceptPaused = false;
  std::thread thread;
  std::atomic<bool> opened{false}, running{false}, stopRequested{false}, closed{false};
  std::mutex taskMutex;
  std::vector<std::function<void()>> tasks;

  explicit Impl(ServerOptions o)
      : options(std::move(o)),
        clock(options.clock ? *options.clock : platform::SystemClock::instance()) {
    StateConfig config = options.state;
    config.requestsPerCall = options.requestsPerTurn;
    config.deliveriesPerCall = options.deliveriesPerTurn;
    state = std::make_unique<RoomState>(config, *this);
  }
  ~Impl() { closeAll(); }

  Now now() const { return Now{clock.monotonicMs(), clock.wallSeconds()}; }
  // The clock read once a turn: when queued pieces were queued (a lobby chat queues hundreds).
  double turnMs() {
    if (clockTurn != turn) {
      clockTurn = turn;
      clockMs = clock.monotonicMs();
    }
    return clockMs;
  }

  void log(LogLevel level, const std::string& text) {
    if (level > options.state.logLevel || options.state.logLevel == LogLevel::Off) return;
    static constexpr const char* kNames[] = {"", "error", "warn", "info", "debug"};
    const std::string line =
        std::string("room-server ") + kNames[static_cast<int>(level)] + ": " + text;
    if (options.state.log)
      options.state.log(line);
    else
      platform::trace(line);
  }

  void watch(int fd, std::uint64_t t, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = t;
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
  }
  void rewatch(int fd, std::uint64_t t, std::uint32_t events) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = t;
    ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e);
  }

  // ---- Output ----------------------------------------------------------------

  void send(ConnId id, std::string_view bytes) override {
    Conn* c = queueFor(id, bytes.size());
    if (!c) return;
    std::size_t cost = bytes.size();
    if (c->out.empty() || c->out.back().shared || c->out.back().own.size() >= kGatherBytes) {
      c->out.emplace_back();
      c->out.back().queuedMs = turnMs();
      cost += kChunkCost;
      ++c->promptChunks;
    }
    c->out.back().own.append(bytes);
    queuedTotal += cost;
    queued(*c, cost);
  }

  void sendShared(ConnId id, const SharedBytes& message) override {
    const std::size_t size = message->bytes.size();
    Conn* c = queueFor(id, size + kChunkCost);
    if (!c) return;
    Chunk& chunk = c->out.emplace_back();
    chunk.shared = message;
    chunk.queuedMs = turnMs();
    if (!chunk.deferrable()) ++c->promptChunks;
    queuedTotal += kChunkCost;
    if (++message->queues == 1) queuedTotal += size;
    queued(*c, size + kChunkCost);
  }

  // The connection that may take `n` more bytes, or null (gone, closing, or dropped now for
  // falling too far behind).
  Conn* queueFor(ConnId id, std::size_t n) {
    auto it = conns.find(id);
    if (it == conns.end()) return nullptr;
    Conn& c = it->second;
    if (c.closing || c.overflow) return nullptr;
    if (c.queued + n > options.maxQueuedBytes) {
      drop(c, "more than " + std::to_string(options.maxQueuedBytes) + " bytes behind");
      return nullptr;
    }
    return &c;
  }

  void queued(Conn& c, std::size_t n) {
    c.queued += n;
    // A connection waiting for room in its kernel buffer, or one whose lobby-only writes
    // wait their turn, would have nothing done at this turn's flush.
    if (!c.outArmed && !(c.deferredListed && c.promptChunks == 0)) markDirty(c);
    queuedPeak = std::max(queuedPeak, queuedTotal);
    // Over the bound of all queues together, the readers furthest behind go first.
    // What dropped readers still hold is freed within a few turns and not counted here.
    while (queuedTotal - std::min(queuedTotal, doomedBytes) > options.maxTotalQueuedBytes) {
      Conn* furthest = nullptr;
      for (auto& [id, other] : conns)
        if (!other.overflow && (!furthest || other.queued > furthest->queued)) furthest = &other;
      if (!furthest || furthest->queued == 0) break;
      drop(*furthest,
           "all queues together over " + std::to_string(options.maxTotalQueuedBytes) + " bytes");
    }
  }

  void release(const Chunk& chunk) {
    queuedTotal -= kChunkCost;
    if (!chunk.shared) {
      queuedTotal -= chunk.own.size();
      return;
    }
    if (--chunk.shared->queues == 0) queuedTotal -= chunk.shared->bytes.size();
  }

  void clearQueue(Conn& c) {
    if (c.overflow) doomedBytes -= c.queued;
    for (const Chunk& chunk : c.out) release(chunk);
    c.out.clear();
    c.queued = 0;
    c.promptChunks = 0;
  }

  // A reader that fell behind: nothing more is queued for it, nothing queued is sent, and at
  // the flush its backlog is freed and the connection reset, so that it learns of the close
  // instead of reading stale updates first.
  void drop(Conn& c, std::string why) {
    c.overflow = true;
    c.dropReason = std::move(why);
    doomedBytes += c.queued;
    markDirty(c);
  }

  // Readers whose oldest queued byte has waited too long.
  void dropLaggards(double nowMs) {
    for (auto& [id, c] : conns)
      if (!c.overflow && !c.out.empty() && nowMs - c.out.front().queuedMs > options.maxQueueDelayMs)
        drop(c, "its oldest queued byte waited over " +
                    std::to_string(static_cast<long long>(options.maxQueueDelayMs)) + " ms");
  }

  void sendUdp(const platform::Endpoint& to, std::string_view bytes) override {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(to.address);
    a.sin_port = htons(to.port);
    // A full socket buffer drops the datagram, as the network itself might.
    (void)::sendto(udpFd, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a),
                   sizeof a);
  }

  void close(ConnId id) override {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    it->second.closing = true;
    markDirty(it->second);
  }

  void markDirty(Conn& c) {
    if (!c.dirty) {
      c.dirty = true;
      dirty.push_back(c.id);
    }
  }

  void destroy(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    clearQueue(it->second);
    ::close(it->second.fd);  // also leaves the epoll set
    conns.erase(it);
  }

  // The peer is gone (or misbehaved): tell the state unless it asked for the close itself.
  void lost(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    if (!it->second.closing) state->onDisconnect(id, now());
    destroy(id);
  }

  // Writes what each connection gathered during this turn, one send per connection.
  // (Dropping a reader tells the state, whose notifications may make more connections dirty.)
  void flush() {
    while (!dirty.empty()) {
      std::vector<ConnId> batch;
      batch.swap(dirty);
      for (ConnId id : batch) {
        auto it = conns.find(id);
        if (it == conns.end()) continue;
        Conn& c = it->second;
        c.dirty = false;
        if (c.overflow) {
          if (dropsThisTurn >= kDropsPerTurn ||
              (dropsThisTurn > 0 && freedThisTurn + c.out.size() > kEntriesFreedPerTurn)) {
            laterDrops.push_back(id);
            continue;
          }
          ++dropsThisTurn;
          freedThisTurn += c.out.size();
          clearQueue(c);
          log(LogLevel::Warn, "a connection stopped reading (" + c.dropReason +
                                  "); dropping it and what was queued for it");
          // Reset rather than close: what the kernel still holds for it is discarded too.
          const linger abort{1, 0};
          ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
          lost(id);
          continue;
        }
        if (!c.outArmed) {
          // Already waiting its turn, unless something that may not wait joined the queue.
          if (c.deferredListed && c.promptChunks == 0 && !c.closing) continue;
          if (!(deferrable(c) ? writeWithinShare(c) : writeOut(c))) continue;
        }
        if (c.closing && c.out.empty()) destroy(id);
      }
    }
  }

  // Whether this connection's writes may wait for later turns: it holds only lobby-wide
  // notifications.
  static bool deferrable(const Conn& c) {
    return c.promptChunks == 0 && !c.closing && !c.out.empty();
  }
  // Writes what this turn's share of deferrable bytes allows; the rest waits its turn. False
  // when the connection was dropped.
  bool writeWithinShare(Conn& c) {
    if (deferrableBytesLeft > 0 && deferrableWritesLeft > 0) {
      --deferrableWritesLeft;
      std::size_t sent = 0;
      if (!writeOut(c, deferrableBytesLeft, &sent)) return false;
      deferrableBytesLeft -= std::min(sent, deferrableBytesLeft);
      if (c.out.empty() || c.outArmed) return true;
    } else if (c.outArmed) {
      c.outArmed = false;
      rewatch(c.fd, tag(kConn, c.id), EPOLLIN);
    }
    deferWrite(c);
    return true;
  }
  void deferWrite(Conn& c) {
    c.deferredListed = true;
    deferred.push_back(c.id);
  }
  // The deferred writes go first in the next turn's flush, oldest first.
  void resumeDeferred() {
    std::deque<ConnId> waiting;
    waiting.swap(deferred);
    for (ConnId id : waiting)
      if (auto it = conns.find(id); it != conns.end()) {
        it->second.deferredListed = false;
        markDirty(it->second);
      }
  }

  // Sends as much as the kernel takes, up to `limit` bytes (counted in `sent`); false when the
  // connection was dropped.
  bool writeOut(Conn& c, std::size_t limit = SIZE_MAX, std::size_t* sent = nullptr) {
    std::size_t total = 0;
    bool blocked = false;
    while (!c.out.empty() && total < limit) {
      std::array<iovec, kPiecesPerWrite> pieces{};
      int count = 0;
      std::size_t offered = 0;
      for (auto it = c.out.begin();
           it != c.out.end() && count < kPiecesPerWrite && offered < limit - total; ++it, ++count) {
        const std::string_view b =
            it->bytes().substr(it->offset).substr(0, limit - total - offered);
        pieces[static_cast<std::size_t>(count)] = iovec{const_cast<char*>(b.data()), b.size()};
        offered += b.size();
      }
      msghdr message{};
      message.msg_iov = pieces.data();
      message.msg_iovlen = static_cast<std::size_t>(count);
      const ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && wouldBlock(errno)) {
        blocked = true;
        break;
      }
      if (n <= 0) {
        lost(c.id);
        return false;
      }
      consume(c, static_cast<std::size_t>(n));
      total += static_cast<std::size_t>(n);
    }
    if (sent) *sent = total;
    const bool full = blocked;  // stopped by the kernel, not by the limit
    if (full != c.outArmed) {
      c.outArmed = full;
      rewatch(c.fd, tag(kConn, c.id), full ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
    }
    return true;
  }

  // The kernel took `n` bytes from the front of the queue.
  void consume(Conn& c, std::size_t n) {
    c.queued -= n;
    while (n > 0) {
      Chunk& front = c.out.front();
      const std::size_t left = front.bytes().size() - front.offset;
      if (n < left) {
        front.offset += n;
        return;
      }
      n -= left;
      c.queued -= kChunkCost;
      if (!front.deferrable()) --c.promptChunks;
      release(front);
      c.out.pop_front();
    }
  }

  // ---- TCP -------------------------------------------------------------------

  void acceptAll() {
    for (int i = 0; i < 64; ++i) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: stop accepting until the next tick instead of spinning.
          log(LogLevel::Error, "out of file descriptors; not accepting for a moment");
          ::epoll_ctl(ep, EPOLL_CTL_DEL, listenFd, nullptr);
          acceptPaused = true;
        }
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (options.socketSendBufferBytes > 0) {
        // What the kernel holds for a reader that does not read is bounded too.
        const int bytes = options.socketSendBufferBytes;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      }
      const ConnId id = nextId++;
      Conn& c = conns[id];
      c.fd = fd;
      c.id = id;
      watch(fd, tag(kConn, id), EPOLLIN);
      state->onConnect(id, endpointOf(peer), now());
    }
  }

  // Level-triggered: one read per turn per connection keeps every peer served.
  void readConn(ConnId id, std::uint32_t events) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    if ((events & EPOLLOUT) && c.outArmed && !c.overflow) {
      if (!(deferrable(c) ? writeWithinShare(c) : writeOut(c))) return;
      if (c.closing && c.out.empty()) return destroy(id);
    }
    if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
    if (c.closing) {
      // Only waiting for the last bytes to leave; input is no longer wanted.
      if (events & (EPOLLHUP | EPOLLERR))
        destroy(id);
      else
        (void)::recv(c.fd, readBuf.data(), readBuf.size(), MSG_DONTWAIT);
      return;
    }
    // Requests left from an earlier turn go first, and the socket is read once they are done;
    // they wait for handleAllLeftovers, after the turn's other requests have been answered and
    // flushed, so that a flood's share of the turn never delays a light client's relay.
    if (c.inputPending) return;
    const ssize_t n = ::recv(c.fd, readBuf.data(), readBuf.size(), MSG_DONTWAIT);
    if (n < 0 && (wouldBlock(errno) || errno == EINTR)) return;
    if (n <= 0) return lost(id);
    const std::string_view data(readBuf.data(), static_cast<std::size_t>(n));
    const Now t = now();
    if (c.in.empty()) {
      const std::size_t used = state->onStreamBytes(id, data, t);
      if (auto again = conns.find(id); again != conns.end() && !again->second.closing) {
        again->second.in.assign(data.substr(used));
        checkLeftover(again->second);
      }
    } else {
      c.in.append(data);
      const std::size_t used = state->onStreamBytes(id, c.in, t);
      if (auto again = conns.find(id); again != conns.end() && !again->second.closing) {
        again->second.in.erase(0, used);
        checkLeftover(again->second);
      }
    }
  }

  // The state stops after a budget of deliveries; whole requests it left wait for the next
  // turn, which then does not block in epoll_wait.
  void checkLeftover(Conn& c) {
    if (c.in.empty() || c.inputPending) return;
    if (decodeRequest(c.in, options.state.maxPayloadBytes).status ==
        DecodeResult::Status::Incomplete)
      return;
    c.inputPending = true;
    if (!c.pendingListed) {
      c.pendingListed = true;
      pendingInput.push_back(c.id);
    }
  }

  void handleLeftover(ConnId id) {
    auto it = conns.find(id);
    if (it == conns.end() || !it->second.inputPending) return;
    it->second.inputPending = false;
    it->second.servedTurn = turn;
    if (it->second.closing) return;
    const std::size_t used = state->onStreamBytes(id, it->second.in, now());
    if (auto again = conns.find(id); again != conns.end() && !again->second.closing) {
      again->second.in.erase(0, used);
      checkLeftover(again->second);
    }
  }

  // One share a turn for each connection, whether its socket woke the turn or not.
  void handleAllLeftovers() {
    std::vector<ConnId> batch;
    batch.swap(pendingInput);
    for (ConnId id : batch) {
      auto it = conns.find(id);
      if (it == conns.end()) continue;
      Conn& c = it->second;
      c.pendingListed = false;
      if (!c.inputPending) continue;
      if (c.servedTurn == turn) {
        c.pendingListed = true;
        pendingInput.push_back(id);
        continue;
      }
      handleLeftover(id);
    }
  }

  // ---- UDP -------------------------------------------------------------------

  void readUdp() {
    for (int i = 0; i < 64; ++i) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n = ::recvfrom(udpFd, readBuf.data(), readBuf.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return;
      state->onDatagram(endpointOf(from),
                        std::string_view(readBuf.data(), static_cast<std::size_t>(n)), now());
    }
  }

  // ---- lookup service --------------------------------------------------------

  void acceptLookups() {
    for (int i = 0; i < 16; ++i) {
      const int fd = ::accept4(lookupFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      const std::uint64_t id = nextLookupId++;
      LookupConn& l = lookups[id];
      l.fd = fd;
      l.deadlineMs = now().ms + 5000;
      watch(fd, tag(kLookup, id), EPOLLIN);
    }
  }

  void dropLookup(std::uint64_t id) {
    auto it = lookups.find(id);
    if (it == lookups.end()) return;
    ::close(it->second.fd);
    lookups.erase(it);
  }

  void serveLookup(std::uint64_t id, std::uint32_t events) {
    auto it = lookups.find(id);
    if (it == lookups.end()) return;
    LookupConn& l = it->second;
    if (l.reply.empty()) {
      if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
      const ssize_t n = ::recv(l.fd, readBuf.data(), readBuf.size(), MSG_DONTWAIT);
      if (n < 0 && wouldBlock(errno)) return;
      if (n <= 0) return dropLookup(id);
      l.in.append(readBuf.data(), static_cast<std::size_t>(n));
      const LookupParse parsed = parseLookupRequest(l.in);
      if (parsed.status == LookupParse::Status::Incomplete) return;
      platform::Json body = platform::Json::object();
      int status = 200;
      const char* reason = "OK";
      if (parsed.status == LookupParse::Status::Malformed) {
        status = 400;
        reason = "Bad Request";
        body["error"] = parsed.reason;
        log(LogLevel::Warn, "lookup: " + parsed.reason);
      } else if (!platform::constantTimeEquals(parsed.request.apiKey, options.state.apiKey)) {
        status = 403;
        reason = "Forbidden";
        body["error"] = "unknown api key";
        log(LogLevel::Warn, "lookup with an unknown api key");
      } else {
        body["address"] = advertised;
        body["port"] = static_cast<double>(boundPort);
        log(LogLevel::Debug, "lookup answered");
      }
      // The body goes out with the head in one write, so that it arrives whole.
      l.reply = lookupReply(status, reason, platform::writeJson(body));
    }
    while (l.sent < l.reply.size()) {
      const ssize_t n = ::send(l.fd, l.reply.data() + l.sent, l.reply.size() - l.sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && wouldBlock(errno)) {
        rewatch(l.fd, tag(kLookup, id), EPOLLOUT);
        return;
      }
      if (n <= 0) return dropLookup(id);
      l.sent += static_cast<std::size_t>(n);
    }
    ::shutdown(l.fd, SHUT_WR);
    dropLookup(id);
  }

  // ---- the loop --------------------------------------------------------------

  void runTasks() {
    std::uint64_t count = 0;
    if (wakeFd >= 0) (void)!::read(wakeFd, &count, sizeof count);
    std::vector<std::function<void()>> mine;
    {
      std::lock_guard<std::mutex> g(taskMutex);
      mine.swap(tasks);
    }
    for (auto& task : mine) {
      clockTurn = ~std::uint64_t{0};  // a task may move a test's clock
      task();
      clockTurn = ~std::uint64_t{0};
    }
  }

  void timers() {
    const Now t = now();
    if (t.ms < nextTickMs) return;
    nextTickMs = t.ms + options.tickMs;
    state->tick(t);
    dropLaggards(t.ms);
    std::vector<std::uint64_t> late;
    for (const auto& [id, l] : lookups)
      if (t.ms > l.deadlineMs) late.push_back(id);
    for (std::uint64_t id : late) dropLookup(id);
    if (acceptPaused) {
      acceptPaused = false;
      watch(listenFd, tag(kListener), EPOLLIN);
    }
  }

  void loop() {
    running = true;
    std::array<epoll_event, 256> events{};
    nextTickMs = now().ms + options.tickMs;
    while (!stopRequested) {
      // The clock may be a test's manual one: wake at least every tick period of real time.
      const int timeout = pendingInput.empty() && laterDrops.empty() && deferred.empty()
                              ? std::max(1, static_cast<int>(std::ceil(options.tickMs)))
                              : 0;
      const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
      ++turn;
      dropsThisTurn = 0;
      freedThisTurn = 0;
      deferrableBytesLeft = kDeferrableBytesPerTurn;
      deferrableWritesLeft = kDeferrableWritesPerTurn;
      resumeDeferred();
      std::vector<ConnId> drops;
      drops.swap(laterDrops);
      for (ConnId id : drops)
        if (auto it = conns.find(id); it != conns.end()) markDirty(it->second);
      for (int i = 0; i < n && !stopRequested; ++i) {
        const std::uint64_t t = events[static_cast<std::size_t>(i)].data.u64;
        const std::uint32_t ev = events[static_cast<std::size_t>(i)].events;
        switch (kindOf(t)) {
          case kListener:
            acceptAll();
            break;
          case kLookupListener:
            acceptLookups();
            break;
          case kUdp:
            readUdp();
            break;
          case kWake:
            runTasks();
            break;
          case kSignal:
            stopRequested = true;
            break;
          case kConn:
            readConn(idOf(t), ev);
            break;
          case kLookup:
            serveLookup(idOf(t), ev);
            break;
        }
      }
      flush();
      handleAllLeftovers();
      flush();
      timers();
      flush();
    }
    {
      // Tasks queued from now on run on their caller's thread (runOnLoop).
      std::lock_guard<std::mutex> g(taskMutex);
      running = false;
    }
    runTasks();
    closeAll();
  }

  platform::Result<void> bindTcp(int& fd, in_addr_t address, int port, const char* what,
                                 std::uint16_t& bound) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0)
      return platform::Error{std::string("cannot listen for ") + what + " on " + options.host +
                             ":" + std::to_string(port) + ": " + std::strerror(errno)};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return {};
  }

  platform::Result<void> open() {
    if (opened) return platform::Error{"already open"};
    in_addr address{};
    if (::inet_pton(AF_INET, options.host.c_str(), &address) != 1)
      return platform::Error{"bad host " + options.host};
    // The options' reasons include an empty key pair: with one, anyone could
    // sign an AUTH.
    if (auto valid = options.validate(); !valid) return valid;
    ep = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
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
      if (auto r =
              bindTcp(lookupFd, address.s_addr, options.lookupPort, "lookups", boundLookupPort);
          !r)
        return r;
      watch(lookupFd, tag(kLookupListener), EPOLLIN);
    }
    watch(listenFd, tag(kListener), EPOLLIN);
    watch(udpFd, tag(kUdp), EPOLLIN);
    watch(wakeFd, tag(kWake), EPOLLIN);
    advertised = options.advertisedHost;
    if (advertised.empty()) advertised = address.s_addr == INADDR_ANY ? "127.0.0.1" : options.host;
    opened = true;
    log(LogLevel::Info,
        "listening on " + options.host + ":" + std::to_string(boundPort) + " (TCP and UDP)" +
            (boundLookupPort ? ", lookups on port " + std::to_string(boundLookupPort) : ""));
    return {};
  }

  void closeAll() {
    if (closed.exchange(true)) return;
    for (auto& [id, c] : conns) ::close(c.fd);
    conns.clear();
    for (auto& [id, l] : lookups) ::close(l.fd);
    lookups.clear();
    for (int* fd : {&listenFd, &lookupFd, &udpFd, &wakeFd, &signalFd, &ep}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void wake() {
    const std::uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }
};

platform::Result<void> ServerOptions::validate() const {
  platform::ConfigCheck check;
  check.port("port", port)
      .inRange("lookupPort", lookupPort, -1, 65535)
      .positive("tickMs", tickMs)
      .positive("maxQueuedBytes", maxQueuedBytes)
      .positive("maxTotalQueuedBytes", maxTotalQueuedBytes)
      .positive("maxQueueDelayMs", maxQueueDelayMs)
      .atLeast("socketSendBufferBytes", socketSendBufferBytes, 0);
  check.part("state", state.validate());
  return check.result();
}

RoomServer::RoomServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

RoomServer::~RoomServer() {
  stop();
}

platform::Result<void> RoomServer::open() {
  return impl_->open();
}

void RoomServer::run(bool stopOnSignals) {
  if (!impl_->opened || impl_->closed) return;
  if (stopOnSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    impl_->signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    impl_->watch(impl_->signalFd, tag(kSignal), EPOLLIN);
  }
  impl_->loop();
}

platform::Result<void> RoomServer::start() {
  auto opened = impl_->open();
  if (!opened) return opened;
  impl_->running = true;  // runOnLoop() from now on goes through the loop
  impl_->thread = std::thread([this] { impl_->loop(); });
  return {};
}

void RoomServer::stop() {
  if (!impl_) return;
  impl_->stopRequested = true;
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t RoomServer::port() const {
  return impl_->boundPort;
}
std::uint16_t RoomServer::lookupPort() const {
  return impl_->boundLookupPort;
}
const std::string& RoomServer::host() const {
  return impl_->options.host;
}

void RoomServer::runOnLoop(const std::function<void(RoomState&)>& task) {
  std::promise<void> done;
  auto f = done.get_future();
  {
    std::unique_lock<std::mutex> g(impl_->taskMutex);
    if (!impl_->running) {
      g.unlock();
      task(*impl_->state);  // no loop is running
      return;
    }
    impl_->tasks.emplace_back([&] {
      task(*impl_->state);
      impl_->flush();
      done.set_value();
    });
  }
  impl_->wake();
  f.wait();
}

void RoomServer::tickNow() {
  runOnLoop([this](RoomState& s) {
    const Now t = impl_->now();
    s.tick(t);
    impl_->dropLaggards(t.ms);
  });
}

QueueFigures RoomServer::queueFigures() {
  QueueFigures f;
  runOnLoop([&](RoomState&) {
    f.bytes = impl_->queuedTotal;
    f.peakBytes = impl_->queuedPeak;
  });
  return f;
}

}  // namespace room_server
