// The room server on real sockets: several event loops around one room state.
//
// How the work is spread, and why this way:
// - Each event loop (one thread, one epoll set) owns its connections outright: their sockets,
//   their input buffers and their output queues. Only the owning loop reads a socket, writes
//   it, queues bytes on it or closes it, so a connection's I/O never takes a lock.
// - The room state is one object (sessions, the lobby, rooms) behind one read-write lock. A
//   loop reads every socket that is ready without it, then takes it SHARED for the relays
//   (UPDATE_PEERS by TCP and UDP, and the keep-alives by TCP) at the front of what it read,
//   which only read the state, so that every loop relays at once and a room's messages never
//   wait for another room's relays; what comes after them (joins, chats, anything that changes
//   the state, and a relay that must park a copy for a listener awaiting recovery) it handles
//   under the lock taken EXCLUSIVE, within the same turn and the same per-turn share. Answers
//   are written after the lock is released: the system calls, which are most of the cost (the
//   kernel's TCP work on loopback), run on every loop at once, and the critical sections hold
//   only decoding and the state's own work.
// - The lock prefers writers (pthread's writer-preferring kind; glibc's default, and so
//   std::shared_mutex, lets new readers in past a waiting writer, and steady relays on a few
//   loops would then hold a join off for ever): a loop that needs it exclusive waits only for
//   the relays already under way.
// - Chosen over per-loop copies of each room's membership, fed in order through the loops'
//   mail: that is purer (a relay would take no lock at all) but doubles the state's room
//   bookkeeping and its ordering rules, while a shared lock taken once a turn costs a relay
//   tens of nanoseconds when nobody holds it exclusive.
// - A room's players are served by one loop: a connection that joins a room is handed to the
//   loop its other players are on, or for a new room to the loop serving the fewest
//   connections (with its queued output and unread input, in order), so a
//   relay is read, handled and written by that one loop, within one turn, with no thread
//   hand-off on the hot path and the same latency on every loop. The room state's output for
//   a connection of another loop (lobby and private chats, spectators, relays by UDP, which
//   loop 0 reads) goes to that loop's mail, which has a small lock of its own and keeps the
//   order it was made in; a loop takes its mail whenever it takes the state lock (so that what
//   it queues itself comes after) and when woken, and is woken only when its mail was empty,
//   once per critical section of the sender.
// - Rejected: one thread owning the state fed by queues from I/O threads (two hand-offs and
//   two wake-ups on every relay, which on an idle server cost more than the relay itself) and
//   a state split by room (private chat, the lobby and recovery span rooms).
// What one loop queues for a connection during a turn leaves in one system call at the end of the
// turn; datagrams go out in one sendmmsg a turn and come in by recvmmsg.
#include "room_server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/core/config_check.h"
#include "platform/core/crypto.h"
#include "platform/core/id_table.h"
#include "platform/core/json.h"
#include "platform/core/trace.h"
#include "room_server/socket_batch.h"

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
// The most memory a connection keeps from a piece it sent, for the next (Conn::spare).
constexpr std::size_t kSpareBytes = 512;
// Readers dropped in one turn, and the queue entries they free; when many fall behind at
// once (a lobby of them), the rest go in the next turns, so that freeing their backlogs and
// telling the state of each (whose going offline every lobby listener hears) does not hold
// up the other players.
constexpr int kDropsPerTurn = 4;
constexpr std::size_t kEntriesFreedPerTurn = 20'000;
// The unit of memory that CPUs' caches pass between each other.
constexpr std::size_t kCacheLine = 64;
// Pieces handed to the kernel in one send.
constexpr int kPiecesPerWrite = 256;
// Sends of a flush, or reads of a turn, handed to the kernel in one system call.
constexpr unsigned kCallsPerBatch = 256;
// Attempts to take the room state, a pause apart, before a loop sleeps until it is free.
constexpr int kLockSpins = 4000;
// Datagrams taken from or handed to the kernel in one system call.
constexpr unsigned kDatagramsPerCall = 32;
// What one turn reads before it takes the room state for the requests read so far.
constexpr std::size_t kReadArenaBytes = 256 * 1024;
constexpr std::size_t kMaxReadBytes = 64 * 1024;
// The least room a read is given when a turn's reads share the arena (whole requests beyond it
// wait in the socket for the next turn).
constexpr std::size_t kMinReadBytes = 4 * 1024;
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
  // The memory of the last small piece of its own bytes sent, for the next one: a player's
  // answers and updates need a piece at every turn, and would otherwise each allocate one.
  std::string spare;
};

// One lookup request: read the head, write the reply, close.
struct LookupConn {
  int fd = -1;
  std::string in;
  std::string reply;
  std::size_t sent = 0;
  double deadlineMs = 0;
};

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

struct Datagram {
  sockaddr_in to{};
  std::string bytes;
};

// Counters a loop bumps and any thread may read.
struct IoCounters {
  std::atomic<std::uint64_t> streamReads{0}, streamReadCalls{0}, streamWrites{0},
      streamWriteCalls{0}, messagesOut{0}, datagramReads{0}, datagramsIn{0}, datagramWrites{0},
      datagramsOut{0}, stateLocks{0}, stateLockWaits{0}, exclusiveLocks{0}, exclusiveLockWaits{0},
      handedOver{0};
  static void bump(std::atomic<std::uint64_t>& c, std::uint64_t n = 1) {
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
};

// A response that puts its connection in a room: the room's id, else empty.
std::string joinedRoom(std::string_view bytes) {
  if (bytes.size() < kResponseHeaderBytes || bytes[0] != static_cast<char>(MessageType::Response) ||
      bytes[2] != static_cast<char>(ResultCode::Success))
    return {};
  const auto type = static_cast<RequestType>(static_cast<std::uint8_t>(bytes[1]));
  if (type != RequestType::JoinRoom && type != RequestType::JoinRoomWithProperties &&
      type != RequestType::JoinRoomInRange)
    return {};
  auto body = platform::parseJson(bytes.substr(kResponseHeaderBytes));
  if (!body || !body->isObject()) return {};
  return body->getString("id").value_or("");
}

std::int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::vector<int> cpusAllowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// The room state's lock: shared by the loops' relays, exclusive for everything else. It
// prefers writers: glibc's default read-write lock (and so std::shared_mutex) lets readers in
// while a writer waits, and steady relays on a few loops would then hold a join off forever.
class StateLock {
 public:
  StateLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
  }
  ~StateLock() { pthread_rwlock_destroy(&lock_); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

  bool tryLock(bool shared) {
    return (shared ? pthread_rwlock_tryrdlock(&lock_) : pthread_rwlock_trywrlock(&lock_)) == 0;
  }
  void lock(bool shared) {
    if (shared)
      pthread_rwlock_rdlock(&lock_);
    else
      pthread_rwlock_wrlock(&lock_);
  }
  void unlock() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

// Raises `peak` to `value` when it is higher (any thread).
void raiseTo(std::atomic<std::size_t>& peak, std::size_t value) {
  std::size_t seen = peak.load(std::memory_order_relaxed);
  while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

struct RoomServer::Impl final : Output {
  struct Loop;
  // The loop whose thread holds the state lock (the state's output goes through it).
  static thread_local Loop* current;

  ServerOptions options;
  const platform::Clock& clock;
  std::unique_ptr<RoomState> state;
  // What every loop writes (the lock at each turn, the totals at each queued piece) has cache
  // lines of its own: on the lines of the fields every loop only reads (the state, the clock,
  // the loops, the options) it would make each of those reads a miss on the other loops.
  // Guards the state, `routes` and `nextId`: held shared while loops relay (which only read
  // them), exclusive for everything else.
  alignas(kCacheLine) StateLock stateLock;
  alignas(kCacheLine) std::atomic<std::size_t> queuedTotal{0};  // all output queues, a shared
                                                                // message counted once
  alignas(kCacheLine) std::atomic<std::size_t> queuedPeak{0};
  std::atomic<std::size_t> doomedBytes{0};  // what dropped readers' queues, not yet freed, hold
  alignas(kCacheLine) std::unordered_map<ConnId, std::size_t> routes;  // each connection's loop
  ConnId nextId = 1;
  std::vector<std::unique_ptr<Loop>> loops;
  int listenFd = -1, lookupFd = -1, udpFd = -1, signalFd = -1;
  std::uint16_t boundPort = 0, boundLookupPort = 0;
  std::string advertised;
  std::atomic<bool> opened{false}, stopRequested{false}, closed{false};
  std::mutex logMutex;
  std::vector<int> cpus;  // loop i's CPU, when loops are pinned

  explicit Impl(ServerOptions o);
  ~Impl() { closeAll(); }

  Now now() const { return Now{clock.monotonicMs(), clock.wallSeconds()}; }
  void log(LogLevel level, const std::string& text);
  Loop& here();
  std::size_t homeOf(const std::string& room, ConnId joiner, const Loop& h) const;

  // ---- Output (called by the state, with the state lock held: shared by relays on several
  // loops at once, so everything it touches beyond the calling loop's own is read-only under
  // the shared lock, atomic, or under a lock of its own: mail, the log) ----------------------
  void send(ConnId id, std::string_view bytes) override;
  void sendShared(ConnId id, const SharedBytes& message) override;
  void sendUdp(const platform::Endpoint& to, std::string_view bytes) override;
  void close(ConnId id) override;

  platform::Result<void> bindTcp(int& fd, in_addr_t address, int port, const char* what,
                                 std::uint16_t& bound);
  platform::Result<void> open();
  void startLoops(std::size_t first);
  void stopAll();
  void closeAll();
  void runOn(Loop& l, const std::function<void()>& fn);
};

thread_local RoomServer::Impl::Loop* RoomServer::Impl::current = nullptr;

struct RoomServer::Impl::Loop {
  Impl& s;
  const std::size_t index;
  int ep = -1, wakeFd = -1;
  platform::IdTable<Conn> conns;
  std::unordered_map<std::uint64_t, LookupConn> lookups;  // loop 0
  std::vector<ConnId> dirty;
  std::vector<ConnId> flushing;      // the dirty list a flush is working through
  std::vector<ConnId> pendingInput;  // connections with whole requests left for the next turn
  std::vector<ConnId> laterDrops;    // dropped readers whose close waits for the next turn
  std::vector<ConnId> gone;          // destroyed; their routes are erased at the next lock
  std::deque<ConnId> deferred;       // lobby listeners whose writes wait for a later turn, in order
  std::vector<std::pair<ConnId, std::size_t>> moves;  // to hand over when the lock is released
  std::mutex mailMutex;                               // guards `mail`
  std::vector<Mail> mail;
  std::atomic<bool> hasMail{false};
  std::vector<std::vector<Mail>> outbox;  // mail made in this critical section, by loop
  std::vector<std::size_t> outboxUsed;    // the loops it is for
  std::vector<Loop*> toWake;        // loops this one gave their first mail since they took theirs
  std::vector<Datagram> datagrams;  // to send at the end of the turn
  std::size_t deferrableBytesLeft = 0;
  int deferrableWritesLeft = 0;
  std::uint64_t turn = 0;
  std::uint64_t clockTurn = ~std::uint64_t{0};  // the turn clockMs was read in
  double clockMs = 0;
  int dropsThisTurn = 0;
  std::size_t freedThisTurn = 0;
  double nextTickMs = 0;
  std::int64_t lastTimersNs = 0;  // real time of the last look at the timers
  bool acceptPaused = false;
  std::uint64_t nextLookupId = 1;
  std::size_t nextPlacement = 0;
  // Connections this loop serves or has been handed and not yet adopted: where a new room's
  // players go (changed with the state lock held exclusive, and by this loop as they close).
  std::atomic<std::int64_t> load{0};
  // This turn's reads, handled together under one lock.
  struct Read {
    ConnId id;
    std::size_t offset;
    std::size_t size;  // 0: the peer closed or the socket failed
  };
  std::vector<char> arena;
  std::size_t arenaUsed = 0;
  std::vector<Read> reads;
  std::vector<ConnId> readIds;   // theirs, for the state's prefetch
  std::vector<ConnId> eventIds;  // the connections of this turn's events
  std::vector<ConnId> audience;  // the connections their relays go to
  // What the shared pass of this turn's reads left for the exclusive one.
  struct Rest {
    std::size_t read;  // index into `reads`
    std::size_t used;  // bytes the relays used
    RoomState::Share share;
  };
  std::vector<Rest> rests;
  std::vector<std::pair<ConnId, RoomState::Share>> leftoverRests;
  std::vector<char> udpBuffers;
  std::array<char, 4096> scratch{};
  SocketBatch batch;                      // a turn's reads, or a flush's sends, in one call
  std::vector<SocketBatch::Result> done;  // their results, being handled
  std::vector<ConnId> toRead;             // this turn's connections with bytes to read
  std::vector<std::size_t> readAt;        // where in the arena each read of a batch goes
  std::mutex taskMutex;
  std::vector<std::function<void()>> tasks;
  bool running = false;  // guarded by taskMutex: tasks go through the loop
  std::thread thread;
  IoCounters io;

  Loop(Impl& server, std::size_t i)
      : s(server),
        index(i),
        batch(kCallsPerBatch, server.options.batchSends ? SocketBatch::Calls::OneForAll
                                                        : SocketBatch::Calls::OneEach) {
    ep = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    watch(wakeFd, tag(kWake), EPOLLIN);
    arena.resize(kReadArenaBytes);
  }
  ~Loop() {
    for (int* fd : {&wakeFd, &ep}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  // Holds the state lock for this loop, shared (relays only) or exclusive: first takes the mail
  // others left for it (so that what this loop queues itself goes after it), and on release
  // hands over the connections that joined another loop's room (exclusive only: it changes the
  // routes), then wakes the loops that got mail.
  enum class Mode { Shared, Exclusive };
  class Locked {
   public:
    explicit Locked(Loop& l, Mode mode = Mode::Exclusive) : l_(l), mode_(mode) {
      // Most of the mail is queued before the lock is taken, the rest (made meanwhile) after.
      l.takeMail();
      const bool shared = mode == Mode::Shared;
      StateLock& lock = l.s.stateLock;
      IoCounters::bump(l.io.stateLocks);
      if (!shared) IoCounters::bump(l.io.exclusiveLocks);
      if (!lock.tryLock(shared)) {
        IoCounters::bump(l.io.stateLockWaits);
        if (!shared) IoCounters::bump(l.io.exclusiveLockWaits);
        // Another loop's critical section lasts microseconds: spinning that long is cheaper
        // than sleeping in the kernel and being woken by the unlock.
        bool taken = false;
        for (int i = 0; i < kLockSpins && !taken; ++i) {
          __builtin_ia32_pause();
          taken = lock.tryLock(shared);
        }
        if (!taken) lock.lock(shared);
      }
      current = &l;
      l.enter(mode);
    }
    ~Locked() {
      l_.leave(mode_);
      current = nullptr;
      l_.s.stateLock.unlock();
      l_.wakeOthers();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    Loop& l_;
    const Mode mode_;
  };

  void enter(Mode mode) {
    if (mode == Mode::Exclusive) {
      for (ConnId id : gone) s.routes.erase(id);
      gone.clear();
    }
    takeMail();
  }

  void leave(Mode mode) {
    if (mode == Mode::Exclusive) {  // a relay neither closes nor moves a connection
      for (ConnId id : gone) s.routes.erase(id);
      gone.clear();
      std::vector<std::pair<ConnId, std::size_t>> moving;
      moving.swap(moves);
      for (auto [id, to] : moving) handOver(id, to);
    }
    sendMail();
  }

  // What other loops left for this one, in the order they made it (this loop's thread, with
  // or without the state lock).
  void takeMail() {
    if (!hasMail.load(std::memory_order_acquire)) return;
    std::vector<Mail> items;
    {
      std::lock_guard<std::mutex> g(mailMutex);
      items.swap(mail);
      hasMail.store(false, std::memory_order_relaxed);
    }
    for (Mail& m : items) take(m);
  }

  // With the state lock held: mail for `to`, gathered in this loop's outbox (one notification
  // for many of its connections in one piece) and handed over whole before the lock is released.
  void post(Loop& to, Mail m) {
    IoCounters::bump(io.handedOver);
    if (outbox.size() < s.loops.size()) outbox.resize(s.loops.size());
    std::vector<Mail>& box = outbox[to.index];
    if (box.empty()) outboxUsed.push_back(to.index);
    if (m.kind == Mail::Kind::Shared && !box.empty() && box.back().kind == Mail::Kind::Shared &&
        box.back().shared == m.shared) {
      box.back().more.push_back(m.id);
      return;
    }
    box.push_back(std::move(m));
  }

  // The outbox into each loop's mail, before the state lock is released (so that a loop taking
  // the lock next finds what was made before): one mail lock per loop. A loop whose mail was
  // not empty has been given a wake-up already and will find this with the rest; the others
  // are woken once the lock is released.
  void sendMail() {
    for (std::size_t i : outboxUsed) {
      Loop& to = *s.loops[i];
      std::vector<Mail>& box = outbox[i];
      bool first = false;
      {
        std::lock_guard<std::mutex> g(to.mailMutex);
        first = to.mail.empty();
        if (first)
          to.mail.swap(box);
        else
          std::move(box.begin(), box.end(), std::back_inserter(to.mail));
        to.hasMail.store(true, std::memory_order_release);
      }
      box.clear();
      if (first) toWake.push_back(&to);
    }
    outboxUsed.clear();
  }

  void wakeOthers() {
    for (Loop* w : toWake) w->wake();
    toWake.clear();
  }

  void take(Mail& m) {
    if (m.kind == Mail::Kind::Adopt) return adopt(std::move(m.conn));
    if (m.kind == Mail::Kind::Shared) return queueShared(m);
    Conn* c = conns.find(m.id);
    if (!c) return;  // gone meanwhile
    switch (m.kind) {
      case Mail::Kind::Own:
        queueOwn(*c, m.own);
        break;
      case Mail::Kind::Close:
        markClosing(*c);
        break;
      case Mail::Kind::Adopt:
      case Mail::Kind::Shared:
        break;  // taken above
    }
  }

  // A connection that joined a room served by loop `to` leaves this loop with everything it
  // holds; what the state makes for it from now on goes to `to` and follows it.
  void handOver(ConnId id, std::size_t to) {
    Conn* c = conns.find(id);
    if (!c || c->closing || c->overflow) {
      // It stays (or has gone, or has already moved on): so does its place in the loads.
      --s.loops[to]->load;
      ++load;
      return;
    }
    ::epoll_ctl(ep, EPOLL_CTL_DEL, c->fd, nullptr);
    Mail m;
    m.kind = Mail::Kind::Adopt;
    m.id = id;
    m.conn = conns.take(id);
    s.routes[id] = to;
    post(*s.loops[to], std::move(m));
  }

  void adopt(std::unique_ptr<Conn> moved) {
    const ConnId id = moved->id;
    Conn& c = conns.insert(id, std::move(moved));
    c.dirty = false;
    c.deferredListed = false;
    c.pendingListed = false;
    watch(c.fd, tag(kConn, id), c.outArmed ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
    markDirty(c);
    if (c.inputPending) {
      c.pendingListed = true;
      pendingInput.push_back(id);
    }
  }

  // The clock read once a turn: when queued pieces were queued (a lobby chat queues hundreds).
  double turnMs() {
    if (clockTurn != turn) {
      clockTurn = turn;
      clockMs = s.clock.monotonicMs();
    }
    return clockMs;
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

  void wake() {
    const std::uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
  }

  // ---- output queues (state lock held, connection of this loop) -------------------------

  void queueOwn(Conn& c, std::string_view bytes) {
    if (!admits(c, bytes.size())) return;
    std::size_t cost = bytes.size();
    if (c.out.empty() || c.out.back().shared || c.out.back().own.size() >= kGatherBytes) {
      c.out.emplace_back();
      c.out.back().own = std::move(c.spare);  // empty, with the memory of a piece sent
      c.out.back().queuedMs = turnMs();
      cost += kChunkCost;
      ++c.promptChunks;
    }
    c.out.back().own.append(bytes);
    s.queuedTotal += cost;
    noteQueued(c, cost);
    enforceTotal();
  }

  void queueShared(Conn& c, const SharedBytes& message) {
    if (!appendShared(c, message)) return;
    std::size_t added = kChunkCost;
    if (message->queues.fetch_add(1) == 0) added += message->bytes.size();
    s.queuedTotal += added;
    enforceTotal();
  }

  // One notification for many of this loop's connections, in order (a lobby's fan-out, by
  // mail): counted into the shared totals once, not once a connection, since every loop
  // counts on them and the lines they live on would otherwise bounce between all the CPUs.
  void queueShared(const Mail& m) {
    std::size_t count = 0;
    const auto one = [&](ConnId id) {
      if (Conn* c = conns.find(id); c && appendShared(*c, m.shared)) ++count;
    };
    one(m.id);
    for (ConnId id : m.more) one(id);
    if (count == 0) return;
    std::size_t added = count * kChunkCost;
    if (m.shared->queues.fetch_add(count) == 0) added += m.shared->bytes.size();
    s.queuedTotal += added;
    enforceTotal();
  }

  // The piece in the connection's own queue; the shared totals are the caller's to count.
  bool appendShared(Conn& c, const SharedBytes& message) {
    const std::size_t n = message->bytes.size() + kChunkCost;
    if (!admits(c, n)) return false;
    Chunk& chunk = c.out.emplace_back();
    chunk.shared = message;
    chunk.queuedMs = turnMs();
    if (!chunk.deferrable()) ++c.promptChunks;
    noteQueued(c, n);
    return true;
  }

  // Whether the connection may take `n` more bytes (not when closing, or dropped now for
  // falling too far behind).
  bool admits(Conn& c, std::size_t n) {
    if (c.closing || c.overflow) return false;
    IoCounters::bump(io.messagesOut);
    if (c.queued + n > s.options.maxQueuedBytes) {
      drop(c, "more than " + std::to_string(s.options.maxQueuedBytes) + " bytes behind");
      return false;
    }
    return true;
  }

  void noteQueued(Conn& c, std::size_t n) {
    c.queued += n;
    // A connection waiting for room in its kernel buffer, or one whose lobby-only writes
    // wait their turn, would have nothing done at this turn's flush.
    if (!c.outArmed && !(c.deferredListed && c.promptChunks == 0)) markDirty(c);
  }

  void enforceTotal() {
    raiseTo(s.queuedPeak, s.queuedTotal.load());
    // Over the bound of all queues together, the readers furthest behind go first (of this
    // loop's: another loop's queues shrink while we look). What dropped readers still hold is
    // freed within a few turns and not counted here. Only a reader that is behind may go: one
    // whose kernel buffer is full or whose lobby writes wait their turn; what a keen reader
    // holds was queued this turn and leaves at its end (when this loop's readers that are
    // behind are all gone and the bytes over the bound are other loops', those loops drop
    // theirs as they queue, rather than this one a player that keeps up).
    for (;;) {
      const std::size_t total = s.queuedTotal.load(), doomed = s.doomedBytes.load();
      if (total - std::min(total, doomed) <= s.options.maxTotalQueuedBytes) break;
      Conn* furthest = nullptr;
      conns.forEach([&](ConnId, Conn& other) {
        if (!other.overflow && (other.outArmed || other.deferredListed) &&
            (!furthest || other.queued > furthest->queued))
          furthest = &other;
      });
      if (!furthest || furthest->queued == 0) break;
      drop(*furthest,
           "all queues together over " + std::to_string(s.options.maxTotalQueuedBytes) + " bytes");
    }
  }

  // What a piece leaving its queue takes off the total of all queues (summed by the callers and
  // taken off at once).
  static std::size_t released(const Chunk& chunk) {
    if (!chunk.shared) return kChunkCost + chunk.own.size();
    return kChunkCost + (chunk.shared->queues.fetch_sub(1) == 1 ? chunk.shared->bytes.size() : 0);
  }

  void clearQueue(Conn& c) {
    if (c.overflow) s.doomedBytes -= c.queued;
    std::size_t freed = 0;
    for (const Chunk& chunk : c.out) freed += released(chunk);
    s.queuedTotal -= freed;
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
    s.doomedBytes += c.queued;
    markDirty(c);
  }

  // Readers whose oldest queued byte has waited too long (state lock held, shared at least: reads
  // the clock; touches only this loop's connections and the atomic totals).
  void dropLaggards(double nowMs) {
    conns.forEach([&](ConnId, Conn& c) {
      if (!c.overflow && !c.out.empty() &&
          nowMs - c.out.front().queuedMs > s.options.maxQueueDelayMs)
        drop(c, "its oldest queued byte waited over " +
                    std::to_string(static_cast<long long>(s.options.maxQueueDelayMs)) + " ms");
    });
  }

  void markClosing(Conn& c) {
    c.closing = true;
    markDirty(c);
  }

  void markDirty(Conn& c) {
    if (!c.dirty) {
      c.dirty = true;
      dirty.push_back(c.id);
    }
  }

  void destroy(ConnId id) {
    std::unique_ptr<Conn> c = conns.take(id);
    if (!c) return;
    clearQueue(*c);
    ::close(c->fd);  // also leaves the epoll set
    --load;
    gone.push_back(id);
  }

  // The peer is gone (or misbehaved): tell the state unless it asked for the close itself.
  void lostLocked(ConnId id) {
    Conn* c = conns.find(id);
    if (!c) return;
    if (!c->closing) s.state->onDisconnect(id, s.now());
    destroy(id);
  }
  void lost(ConnId id) {
    Locked g(*this);
    lostLocked(id);
  }
  // ---- lookup service --------------------------------------------------------

  void acceptLookups() {
    for (int i = 0; i < 16; ++i) {
      const int fd = ::accept4(s.lookupFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      const std::uint64_t id = nextLookupId++;
      LookupConn& l = lookups[id];
      l.fd = fd;
      l.deadlineMs = s.now().ms + 5000;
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
      const ssize_t n = ::recv(l.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      if (n < 0 && wouldBlock(errno)) return;
      if (n <= 0) return dropLookup(id);
      l.in.append(scratch.data(), static_cast<std::size_t>(n));
      const LookupParse parsed = parseLookupRequest(l.in);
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

  // ---- writes (without the state mutex) -------------------------------------------------

  // Writes what each connection gathered during this turn, one send per connection, the sends
  // handed to the kernel together. (Dropping a reader tells the state, whose notifications may
  // make more connections dirty: the sends gathered so far go first, since the state may queue
  // more for their connections, and their bytes must stay put until the kernel has taken them.)
  void flush() {
    while (!dirty.empty()) {
      // The two lists trade places, each keeping its memory from turn to turn.
      flushing.clear();
      flushing.swap(dirty);
      prefetch(flushing, QueueEnd::Front);
      for (ConnId id : flushing) {
        Conn* found = conns.find(id);
        if (!found) continue;
        Conn& c = *found;
        c.dirty = false;
        if (c.overflow) {
          if (dropsThisTurn >= kDropsPerTurn ||
              (dropsThisTurn > 0 && freedThisTurn + c.out.size() > kEntriesFreedPerTurn)) {
            laterDrops.push_back(id);
            continue;
          }
          submitSends();
          ++dropsThisTurn;
          freedThisTurn += c.out.size();
          clearQueue(c);
          s.log(LogLevel::Warn, "a connection stopped reading (" + c.dropReason +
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
          if (deferrable(c)) {
            submitSends();
            // What the sends' results told the state may have changed this one (queued for
            // it, closed or dropped it, each marking it dirty): the next pass sees to it.
            if (c.dirty) continue;
            if (!writeWithinShare(c)) continue;
          } else if (!c.out.empty()) {
            addSend(c);
            continue;  // closed, if closing, once the kernel took the rest
          }
        }
        if (c.closing && c.out.empty()) destroy(id);
      }
      submitSends();
    }
    sendDatagrams();
  }

  // The connection's queue, as far as one send takes it, into the flush's batch.
  void addSend(Conn& c) {
    std::array<iovec, kPiecesPerWrite> pieces;  // only the first `count` are filled and read
    const std::size_t count = piecesOf(c, SIZE_MAX, pieces);
    if (batch.addSend(c.fd, std::span<const iovec>(pieces.data(), count), c.id)) {
      IoCounters::bump(io.streamWrites);
      return;
    }
    // The batch is full: it goes now, and this connection in the flush's next pass, as things
    // stand then (handling the results may have queued more for it, or dropped it).
    const ConnId id = c.id;
    submitSends();
    if (Conn* again = conns.find(id)) markDirty(*again);
  }

  // The batch to the kernel, then what each send took off its queue, as writeOut does.
  void submitSends() {
    if (batch.empty()) return;
    std::uint64_t calls = 0;
    done = batch.submit(&calls);
    IoCounters::bump(io.streamWriteCalls, calls);
    for (const SocketBatch::Result& r : done) {
      Conn* c = conns.find(r.key);
      if (!c) continue;  // dropped while the results before it were handled
      bool full = false;
      if (!took(*c, r, full)) continue;
      // A whole send may have left pieces that one send does not carry, for the next pass.
      if (!full && !c->out.empty()) markDirty(*c);
      armOut(*c, full);
      if (c->closing && c->out.empty()) destroy(c->id);
    }
  }

  // The connection's queue from its front, up to `limit` bytes and kPiecesPerWrite pieces, as
  // the list of one send; how many pieces it filled.
  std::size_t piecesOf(const Conn& c, std::size_t limit,
                       std::array<iovec, kPiecesPerWrite>& pieces) const {
    std::size_t count = 0, offered = 0;
    for (auto it = c.out.begin(); it != c.out.end() && count < pieces.size() && offered < limit;
         ++it, ++count) {
      const std::string_view b = it->bytes().substr(it->offset).substr(0, limit - offered);
      pieces[count] = iovec{const_cast<char*>(b.data()), b.size()};
      offered += b.size();
    }
    return count;
  }

  // What one send took off the connection's queue; false when it failed and the connection was
  // dropped. `full`: the kernel's buffer had no room for all of it (asking again would only say
  // so).
  bool took(Conn& c, const SocketBatch::Result& r, bool& full) {
    full = r.bytes < 0 && wouldBlock(r.error);
    if (full) return true;
    if (r.bytes <= 0) {
      lost(c.id);
      return false;
    }
    const auto n = static_cast<std::size_t>(r.bytes);
    consume(c, n);
    full = n < r.asked;
    return true;
  }

  // Whether the loop waits for room in the connection's kernel buffer (EPOLLOUT).
  void armOut(Conn& c, bool armed) {
    if (armed == c.outArmed) return;
    c.outArmed = armed;
    rewatch(c.fd, tag(kConn, c.id), armed ? (EPOLLIN | EPOLLOUT) : EPOLLIN);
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
    } else {
      armOut(c, false);
    }
    c.deferredListed = true;
    deferred.push_back(c.id);
    return true;
  }
  // The deferred writes go first in the next turn's flush, oldest first.
  void resumeDeferred() {
    if (deferred.empty()) return;
    std::deque<ConnId> waiting;
    waiting.swap(deferred);
    for (ConnId id : waiting)
      if (Conn* c = conns.find(id)) {
        c->deferredListed = false;
        markDirty(*c);
      }
  }

  // Sends as much as the kernel takes, up to `limit` bytes (counted in `sent`), one send at a
  // time; false when the connection was dropped. (Only the flush gathers sends, and it hands them
  // over before it writes any other way: the batch is empty here.)
  bool writeOut(Conn& c, std::size_t limit = SIZE_MAX, std::size_t* sent = nullptr) {
    std::size_t total = 0;
    bool full = false;
    while (!c.out.empty() && total < limit && !full) {
      std::array<iovec, kPiecesPerWrite> pieces;  // only the first `count` are filled and read
      const std::size_t count = piecesOf(c, limit - total, pieces);
      if (!batch.addSend(c.fd, std::span<const iovec>(pieces.data(), count), c.id)) break;
      IoCounters::bump(io.streamWrites);
      std::uint64_t calls = 0;
      const SocketBatch::Result r = batch.submit(&calls).front();
      IoCounters::bump(io.streamWriteCalls, calls);
      if (!took(c, r, full)) return false;
      if (r.bytes > 0) total += static_cast<std::size_t>(r.bytes);
    }
    if (sent) *sent = total;
    armOut(c, full);
    return true;
  }

  // The kernel took `n` bytes from the front of the queue.
  void consume(Conn& c, std::size_t n) {
    c.queued -= n;
    std::size_t freed = 0;
    while (n > 0) {
      Chunk& front = c.out.front();
      const std::size_t left = front.bytes().size() - front.offset;
      if (n < left) {
        front.offset += n;
        break;
      }
      n -= left;
      c.queued -= kChunkCost;
      if (!front.deferrable()) --c.promptChunks;
      freed += released(front);
      if (!front.shared && front.own.capacity() <= kSpareBytes &&
          front.own.capacity() > c.spare.capacity()) {
        front.own.clear();
        c.spare = std::move(front.own);
      }
      c.out.pop_front();
    }
    if (freed) s.queuedTotal -= freed;
  }

  // ---- TCP --------------------------------------------------------------------------------

  // Loop 0 accepts; each connection goes to the next loop in turn until it joins a room.
  void acceptAll() {
    std::vector<std::pair<int, sockaddr_in>> accepted;
    for (int i = 0; i < 64; ++i) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = ::accept4(s.listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          // Out of descriptors: stop accepting until the next tick instead of spinning.
          s.log(LogLevel::Error, "out of file descriptors; not accepting for a moment");
          ::epoll_ctl(ep, EPOLL_CTL_DEL, s.listenFd, nullptr);
          acceptPaused = true;
        }
        break;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (s.options.socketSendBufferBytes > 0) {
        // What the kernel holds for a reader that does not read is bounded too.
        const int bytes = s.options.socketSendBufferBytes;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
      }
      accepted.emplace_back(fd, peer);
    }
    if (accepted.empty()) return;
    Locked g(*this);
    for (auto& [fd, peer] : accepted) {
      const ConnId id = s.nextId++;
      const std::size_t to = nextPlacement++ % s.loops.size();
      s.routes[id] = to;
      ++s.loops[to]->load;
      Conn c;
      c.fd = fd;
      c.id = id;
      if (to == index) {
        conns.insert(id, std::make_unique<Conn>(std::move(c)));
        watch(fd, tag(kConn, id), EPOLLIN);
      } else {
        Mail m;
        m.kind = Mail::Kind::Adopt;
        m.id = id;
        m.conn = std::make_unique<Conn>(std::move(c));
        post(*s.loops[to], std::move(m));
      }
      s.state->onConnect(id, endpointOf(peer), s.now());
    }
  }

  // Batches of lookups are fetched from memory one link a pass over the whole batch, each pass
  // reading what the one before fetched: one connection after another, each would stall the
  // loop on memory (near a core's limit the kernel's work between two connections pushes the
  // records out of the caches). First the table's slots, then the records; for a flush, then
  // each queue's first piece and its bytes; for the relays, each queue's last piece, where
  // their copies go.
  enum class QueueEnd { None, Front, Back };
  void prefetch(const std::vector<ConnId>& ids, QueueEnd end) const {
    for (ConnId id : ids) conns.prefetch(id);
    for (ConnId id : ids)
      if (const Conn* c = conns.find(id))
        for (std::size_t at = 0; at < sizeof(Conn); at += kCacheLine)
          __builtin_prefetch(reinterpret_cast<const char*>(c) + at);
    if (end == QueueEnd::None) return;
    for (ConnId id : ids)
      if (const Conn* c = conns.find(id); c && !c->out.empty())
        __builtin_prefetch(end == QueueEnd::Front ? &c->out.front() : &c->out.back());
    if (end == QueueEnd::Front)
      for (ConnId id : ids)
        if (const Conn* c = conns.find(id); c && !c->out.empty())
          __builtin_prefetch(c->out.front().bytes().data());
  }
  // The connections of a turn's events, before any is read.
  void prefetchEvents(const epoll_event* events, int n) {
    eventIds.clear();
    for (int i = 0; i < n; ++i)
      if (kindOf(events[i].data.u64) == kConn) eventIds.push_back(idOf(events[i].data.u64));
    prefetch(eventIds, QueueEnd::None);
  }

  // Level-triggered: one read per turn per connection keeps every peer served. The bytes wait
  // in the turn's arena for handleReads.
  void readConn(ConnId id, std::uint32_t events) {
    Conn* found = conns.find(id);
    if (!found) return;
    Conn& c = *found;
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
        (void)::recv(c.fd, scratch.data(), scratch.size(), MSG_DONTWAIT);
      return;
    }
    // Requests left from an earlier turn go first, and the socket is read once they are done;
    // they wait for handleAllLeftovers, after the turn's other requests have been answered and
    // flushed, so that a flood's share of the turn never delays a light client's relay.
    if (c.inputPending) return;
    toRead.push_back(id);
  }

  // The turn's reads, one system call for as many as the arena has room for: each gets an equal
  // share of it, up to kMaxReadBytes and at least kMinReadBytes. Nothing else runs between
  // adding a read and its result (a connection closed meanwhile could lend its descriptor's
  // number to a new one, whose bytes the read would take).
  void readAll() {
    std::size_t next = 0;
    while (next < toRead.size()) {
      if (arena.size() - arenaUsed < kMinReadBytes) handleReads();
      const std::size_t room = std::clamp((arena.size() - arenaUsed) / (toRead.size() - next),
                                          kMinReadBytes, kMaxReadBytes);
      readAt.clear();
      for (; next < toRead.size() && arena.size() - arenaUsed >= room; ++next) {
        const ConnId id = toRead[next];
        const Conn* c = conns.find(id);
        if (!c || c->closing || c->inputPending) continue;  // changed by an event after its own
        if (!batch.addReceive(c->fd, arena.data() + arenaUsed, room, id)) {
          if (readAt.empty()) ++next;  // refused even alone: epoll names it again next turn
          break;
        }
        IoCounters::bump(io.streamReads);
        readAt.push_back(arenaUsed);
        arenaUsed += room;
      }
      std::uint64_t calls = 0;
      const auto& results = batch.submit(&calls);
      IoCounters::bump(io.streamReadCalls, calls);
      for (std::size_t i = 0; i < results.size(); ++i) {
        const SocketBatch::Result& r = results[i];
        if (r.bytes < 0 && (wouldBlock(r.error) || r.error == EINTR)) continue;
        reads.push_back(
            Read{r.key, readAt[i], r.bytes > 0 ? static_cast<std::size_t>(r.bytes) : 0});
      }
    }
    toRead.clear();
  }

  // The turn's reads, through the state: the relays at the front of each under the shared lock,
  // while other loops relay too; the requests after them, if any, under the exclusive lock.
  void handleReads() {
    if (reads.empty()) return;
    rests.clear();
    readIds.clear();
    for (const Read& r : reads) readIds.push_back(r.id);
    {
      Locked g(*this, Mode::Shared);
      s.state->prefetch(readIds, audience);
      prefetch(audience, QueueEnd::Back);
      const Now t = s.now();
      for (std::size_t i = 0; i < reads.size(); ++i) {
        const Read& r = reads[i];
        if (r.size == 0) {  // the peer is gone: the state must be told
          rests.push_back(Rest{i, 0, {}});
          continue;
        }
        Conn* found = conns.find(r.id);
        if (!found || found->closing) continue;
        Conn& c = *found;
        if (!c.in.empty()) c.in.append(readBytes(r));
        RoomState::Share share;
        const auto relayed = s.state->onStreamRelays(r.id, input(c, r), t, share);
        if (relayed.rest)
          rests.push_back(Rest{i, relayed.used, share});
        else
          keepRest(c, r, relayed.used);
      }
    }
    if (!rests.empty()) {
      Locked g(*this);
      const Now t = s.now();
      for (Rest& rest : rests) {
        const Read& r = reads[rest.read];
        if (r.size == 0) {
          lostLocked(r.id);
          continue;
        }
        Conn* c = conns.find(r.id);
        if (!c || c->closing) continue;
        const std::size_t used =
            rest.used + s.state->onStreamBytes(r.id, input(*c, r).substr(rest.used), t, rest.share);
        if (Conn* again = conns.find(r.id); again && !again->closing) keepRest(*again, r, used);
      }
    }
    reads.clear();
    arenaUsed = 0;
  }

  std::string_view readBytes(const Read& r) const {
    return std::string_view(arena.data() + r.offset, r.size);
  }
  // A read's requests: the connection's unread input, with the read appended, or the read alone.
  std::string_view input(const Conn& c, const Read& r) const {
    return c.in.empty() ? readBytes(r) : std::string_view(c.in);
  }
  // What the state did not use of a read waits in the connection's input.
  void keepRest(Conn& c, const Read& r, std::size_t used) {
    if (c.in.empty())
      c.in.assign(readBytes(r).substr(used));
    else
      c.in.erase(0, used);
    checkLeftover(c);
  }

  // The state stops after a budget of deliveries; whole requests it left wait for the next
  // turn, which then does not block in epoll_wait.
  void checkLeftover(Conn& c) {
    if (c.in.empty() || c.inputPending) return;
    if (decodeRequest(c.in, s.options.state.maxPayloadBytes).status ==
        DecodeResult::Status::Incomplete)
      return;
    c.inputPending = true;
    if (!c.pendingListed) {
      c.pendingListed = true;
      pendingInput.push_back(c.id);
    }
  }

  // One share a turn for each connection, whether its socket woke the turn or not: the relays
  // at the front under the shared lock, the rest under the exclusive one.
  void handleAllLeftovers() {
    if (pendingInput.empty()) return;
    leftoverRests.clear();
    {
      Locked g(*this, Mode::Shared);
      const Now t = s.now();
      std::vector<ConnId> batch;
      batch.swap(pendingInput);
      for (ConnId id : batch) {
        Conn* found = conns.find(id);
        if (!found) continue;
        Conn& c = *found;
        c.pendingListed = false;
        if (!c.inputPending) continue;
        if (c.servedTurn == turn) {
          c.pendingListed = true;
          pendingInput.push_back(id);
          continue;
        }
        c.inputPending = false;
        c.servedTurn = turn;
        if (c.closing) continue;
        RoomState::Share share;
        const auto relayed = s.state->onStreamRelays(id, c.in, t, share);
        c.in.erase(0, relayed.used);
        if (relayed.rest)
          leftoverRests.emplace_back(id, share);
        else
          checkLeftover(c);
      }
    }
    if (leftoverRests.empty()) return;
    Locked g(*this);
    const Now t = s.now();
    for (auto& [id, share] : leftoverRests) {
      Conn* c = conns.find(id);
      if (!c || c->closing) continue;
      const std::size_t used = s.state->onStreamBytes(id, c->in, t, share);
      if (Conn* again = conns.find(id); again && !again->closing) {
        again->in.erase(0, used);
        checkLeftover(*again);
      }
    }
  }

  // ---- UDP (one socket, read by loop 0, written by every loop) -----------------------------

  void readUdp() {
    constexpr std::size_t kSize = 64 * 1024;
    if (udpBuffers.empty()) udpBuffers.resize(kDatagramsPerCall * kSize);
    std::array<mmsghdr, kDatagramsPerCall> headers{};
    std::array<iovec, kDatagramsPerCall> pieces{};
    std::array<sockaddr_in, kDatagramsPerCall> from{};
    for (int round = 0; round < 2; ++round) {
      for (unsigned i = 0; i < kDatagramsPerCall; ++i) {
        pieces[i] = iovec{udpBuffers.data() + i * kSize, kSize};
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_iov = &pieces[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = &from[i];
        headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
      }
      IoCounters::bump(io.datagramReads);
      const int n = ::recvmmsg(s.udpFd, headers.data(), kDatagramsPerCall, MSG_DONTWAIT, nullptr);
      if (n <= 0) return;
      IoCounters::bump(io.datagramsIn, static_cast<std::uint64_t>(n));
      const auto count = static_cast<std::size_t>(n);
      const auto datagram = [&](std::size_t k) {
        return std::string_view(udpBuffers.data() + k * kSize, headers[k].msg_len);
      };
      // Relays under the shared lock; a datagram they cannot take, and the ones after it that
      // are no relays, under the exclusive lock; then relays again.
      for (std::size_t k = 0; k < count;) {
        {
          Locked g(*this, Mode::Shared);
          const Now t = s.now();
          while (k < count && s.state->onDatagramRelay(endpointOf(from[k]), datagram(k), t)) ++k;
        }
        if (k == count) break;
        Locked g(*this);
        const Now t = s.now();
        do {
          s.state->onDatagram(endpointOf(from[k]), datagram(k), t);
          ++k;
        } while (k < count && !mayRelay(datagram(k)));
      }
      flush();
      if (static_cast<unsigned>(n) < kDatagramsPerCall) return;
    }
  }

  // Whether a datagram claims to be an UPDATE_PEERS request (the state decides).
  static bool mayRelay(std::string_view datagram) {
    return datagram.size() > 1 &&
           datagram[1] == static_cast<char>(static_cast<std::uint8_t>(RequestType::UpdatePeers));
  }

  void sendDatagrams() {
    std::size_t done = 0;
    while (done < datagrams.size()) {
      const std::size_t count = std::min<std::size_t>(kDatagramsPerCall, datagrams.size() - done);
      std::array<mmsghdr, kDatagramsPerCall> headers{};
      std::array<iovec, kDatagramsPerCall> pieces{};
      for (std::size_t i = 0; i < count; ++i) {
        Datagram& d = datagrams[done + i];
        pieces[i] = iovec{d.bytes.data(), d.bytes.size()};
        headers[i].msg_hdr.msg_iov = &pieces[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_name = &d.to;
        headers[i].msg_hdr.msg_namelen = sizeof d.to;
      }
      IoCounters::bump(io.datagramWrites);
      // A full socket buffer drops the datagram, as the network itself might.
      const int n = ::sendmmsg(s.udpFd, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
      if (n > 0) IoCounters::bump(io.datagramsOut, static_cast<std::uint64_t>(n));
      done += n > 0 ? static_cast<std::size_t>(n) : 1;  // skip the one the kernel refused
    }
    datagrams.clear();
  }

  // ---- the loop ---------------------------------------------------------------------------

  void runTasks() {
    std::uint64_t count = 0;
    if (wakeFd >= 0) (void)!::read(wakeFd, &count, sizeof count);
    std::vector<std::function<void()>> mine;
    {
      std::lock_guard<std::mutex> g(taskMutex);
      mine.swap(tasks);
    }
    for (auto& task : mine) task();
    takeMail();  // needs no state lock: it only queues, in order, on this loop's connections
  }

  // Timeouts, once a tick period of real time has passed since the last look: the clock,
  // perhaps a test's, may only be read with the state mutex held, and taking it every turn
  // would double the loops' traffic on it.
  void timers() {
    const std::int64_t real = monotonicNs();
    if (real - lastTimersNs < static_cast<std::int64_t>(s.options.tickMs * 1e6)) return;
    lastTimersNs = real;
    bool due = false;
    {
      // Each loop looks at its own readers, and the first at the state's timeouts, under the
      // shared lock; only when one is due does the first take it exclusive to act. A look at
      // every connection takes a while with thousands, and held exclusive ten times a second it
      // stalled every loop's relays: near a core's limit each stall left a backlog many times
      // its length, which set the 99th percentile.
      Locked g(*this, Mode::Shared);
      const Now t = s.now();
      if (t.ms < nextTickMs) return;
      nextTickMs = t.ms + s.options.tickMs;
      dropLaggards(t.ms);
      if (index == 0) {
        due = s.state->tickDue(t);
        std::vector<std::uint64_t> late;
        for (const auto& [id, l] : lookups)
          if (t.ms > l.deadlineMs) late.push_back(id);
        for (std::uint64_t id : late) dropLookup(id);
      }
    }
    if (due) {
      Locked g(*this);
      s.state->tick(s.now());
    }
    if (acceptPaused) {
      acceptPaused = false;
      watch(s.listenFd, tag(kListener), EPOLLIN);
    }
  }

  void loop() {
    // Named for top and perf: "room-loop-N".
    const std::string name = "room-loop-" + std::to_string(index);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (index < s.cpus.size()) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(s.cpus[index], &one);
      pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    std::array<epoll_event, 1024> events{};
    {
      Locked g(*this);
      nextTickMs = s.now().ms + s.options.tickMs;
    }
    // Shortly after a turn with events a loop polls instead of sleeping, so that the next
    // message does not wait for the thread to be woken. Empty polls may take at most a tenth of
    // the loop's time, so that the scheduler does not treat it as a CPU hog; and a loop whose
    // turns with events took three quarters of the last window does not poll at all: its next
    // events come soon anyway, and polling would only split them into smaller turns, each with
    // its own writes, which near a core's limit cost more than the wake-ups they save. (Two
    // players relaying to each other keep a loop half busy: they are served by polling.)
    const std::int64_t spinNs = static_cast<std::int64_t>(s.options.spinMicroseconds * 1000);
    constexpr std::int64_t kSpinWindowNs = 100'000'000;
    std::int64_t lastBusyNs = 0, windowStartNs = 0, spunNs = 0, busyNs = 0, turnStartNs = 0;
    bool lightlyLoaded = true;
    while (!s.stopRequested) {
      bool spinning = false;
      std::int64_t before = 0;
      if (spinNs > 0) {
        before = monotonicNs();
        if (turnStartNs > 0) busyNs += before - turnStartNs;
        if (before - windowStartNs > kSpinWindowNs) {
          lightlyLoaded = busyNs * 4 < (before - windowStartNs) * 3;
          windowStartNs = before;
          spunNs = 0;
          busyNs = 0;
        }
        spinning = lightlyLoaded && before - lastBusyNs < spinNs && spunNs < kSpinWindowNs / 10;
      }
      // The clock may be a test's manual one: wake at least every tick period of real time.
      const int timeout =
          pendingInput.empty() && laterDrops.empty() && deferred.empty() && !spinning
              ? std::max(1, static_cast<int>(std::ceil(s.options.tickMs)))
              : 0;
      const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
      if (spinNs > 0) {
        const std::int64_t after = monotonicNs();
        if (n > 0)
          lastBusyNs = after;
        else if (spinning)
          spunNs += after - before;
        turnStartNs = n > 0 ? after : 0;  // the loop is busy for the turns that had events
      }
      ++turn;
      dropsThisTurn = 0;
      freedThisTurn = 0;
      deferrableBytesLeft = kDeferrableBytesPerTurn;
      deferrableWritesLeft = kDeferrableWritesPerTurn;
      resumeDeferred();
      std::vector<ConnId> drops;
      drops.swap(laterDrops);
      for (ConnId id : drops)
        if (Conn* c = conns.find(id)) markDirty(*c);
      prefetchEvents(events.data(), n);
      for (int i = 0; i < n && !s.stopRequested; ++i) {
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
            s.stopRequested = true;
            for (auto& l : s.loops) l->wake();
            break;
          case kConn:
            readConn(idOf(t), ev);
            break;
          case kLookup:
            serveLookup(idOf(t), ev);
            break;
        }
      }
      readAll();
      handleReads();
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
  }
};

// ---- the server -----------------------------------------------------------------------------

RoomServer::Impl::Impl(ServerOptions o)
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

void RoomServer::Impl::log(LogLevel level, const std::string& text) {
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

RoomServer::Impl::Loop& RoomServer::Impl::here() {
  return current ? *current : *loops[0];
}

// A room's players share a loop: the one its other players are on (or are moving to, within
// this critical section). A new room goes to the loop that serves the fewest connections, this
// one when it is among them: placed by a hash of their ids, 1,250 rooms give the busiest of four
// loops 5.7 % more than the mean on average, and the busiest loop decides when replies are late.
std::size_t RoomServer::Impl::homeOf(const std::string& room, ConnId joiner, const Loop& h) const {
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
void RoomServer::Impl::send(ConnId id, std::string_view bytes) {
  Loop& h = here();
  if (Conn* c = h.conns.find(id)) {
    h.queueOwn(*c, bytes);
    if (loops.size() > 1) {
      // Joined a room: the connection goes to its room's loop when this critical section ends.
      const std::string room = joinedRoom(bytes);
      if (room.empty()) return;
      const std::size_t home = homeOf(room, id, h);
      if (home != h.index) {
        h.moves.emplace_back(id, home);
        ++loops[home]->load;
        --h.load;
      }
    }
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

void RoomServer::Impl::sendShared(ConnId id, const SharedBytes& message) {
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

void RoomServer::Impl::sendUdp(const platform::Endpoint& to, std::string_view bytes) {
  Datagram& d = here().datagrams.emplace_back();
  d.to.sin_family = AF_INET;
  d.to.sin_addr.s_addr = htonl(to.address);
  d.to.sin_port = htons(to.port);
  d.bytes.assign(bytes);
}

void RoomServer::Impl::close(ConnId id) {
  Loop& h = here();
  if (Conn* c = h.conns.find(id)) return h.markClosing(*c);
  auto route = routes.find(id);
  if (route == routes.end() || route->second == h.index) return;  // gone
  Mail m;
  m.kind = Mail::Kind::Close;
  m.id = id;
  h.post(*loops[route->second], std::move(m));
}

platform::Result<void> RoomServer::Impl::bindTcp(int& fd, in_addr_t address, int port,
                                                 const char* what, std::uint16_t& bound) {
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

platform::Result<void> RoomServer::Impl::open() {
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
  opened = true;
  log(LogLevel::Info,
      "listening on " + options.host + ":" + std::to_string(boundPort) + " (TCP and UDP)" +
          (boundLookupPort ? ", lookups on port " + std::to_string(boundLookupPort) : "") + ", " +
          std::to_string(loops.size()) + " event loop" + (loops.size() > 1 ? "s" : ""));
  return {};
}

// Loops from `first` on get threads of their own.
void RoomServer::Impl::startLoops(std::size_t first) {
  for (auto& l : loops) {
    std::lock_guard<std::mutex> g(l->taskMutex);
    l->running = true;  // runOnLoop() from now on goes through the loop
  }
  for (std::size_t i = first; i < loops.size(); ++i)
    loops[i]->thread = std::thread([l = loops[i].get()] { l->loop(); });
}

void RoomServer::Impl::stopAll() {
  stopRequested = true;
  for (auto& l : loops) l->wake();
  for (auto& l : loops)
    if (l->thread.joinable()) l->thread.join();
}

void RoomServer::Impl::closeAll() {
  if (closed.exchange(true)) return;
  for (auto& l : loops) {
    l->conns.forEach([](ConnId, Conn& c) { ::close(c.fd); });
    l->conns = {};
    for (auto& m : l->mail)
      if (m.conn) ::close(m.conn->fd);
    l->mail.clear();
    for (auto& [id, lk] : l->lookups) ::close(lk.fd);
    l->lookups.clear();
  }
  for (int* fd : {&listenFd, &lookupFd, &udpFd, &signalFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Runs `fn` on loop `l`'s thread and waits for it; on the caller's thread when the loop is not
// running.
void RoomServer::Impl::runOn(Loop& l, const std::function<void()>& fn) {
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

RoomServer::RoomServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

RoomServer::~RoomServer() {
  stop();
}

platform::Result<void> ServerOptions::validate() const {
  platform::ConfigCheck check;
  check.port("port", port)
      .inRange("lookupPort", lookupPort, -1, 65535)
      .atLeast("threads", threads, 0)
      .atLeast("spinMicroseconds", spinMicroseconds, 0.0)
      .positive("tickMs", tickMs)
      .positive("maxQueuedBytes", maxQueuedBytes)
      .positive("maxTotalQueuedBytes", maxTotalQueuedBytes)
      .positive("maxQueueDelayMs", maxQueueDelayMs)
      .atLeast("socketSendBufferBytes", socketSendBufferBytes, 0);
  check.part("state", state.validate());
  return check.result();
}

platform::Result<void> RoomServer::open() {
  return impl_->open();
}

void RoomServer::run(bool stopOnSignals) {
  if (!impl_->opened || impl_->closed) return;
  Impl::Loop& first = *impl_->loops[0];
  if (stopOnSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the other loops' threads inherit it
    impl_->signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    first.watch(impl_->signalFd, tag(kSignal), EPOLLIN);
  }
  impl_->startLoops(1);
  first.loop();
  impl_->stopAll();
  impl_->closeAll();
}

platform::Result<void> RoomServer::start() {
  auto opened = impl_->open();
  if (!opened) return opened;
  impl_->startLoops(0);
  return {};
}

void RoomServer::stop() {
  if (!impl_) return;
  impl_->stopAll();
  if (impl_->opened) impl_->closeAll();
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
int RoomServer::threads() const {
  return static_cast<int>(impl_->loops.size());
}

void RoomServer::runOnLoop(const std::function<void(RoomState&)>& task) {
  Impl::Loop& first = *impl_->loops[0];
  impl_->runOn(first, [&] {
    {
      Impl::Loop::Locked g(first);
      first.clockTurn = ~std::uint64_t{0};  // a task may move a test's clock
      task(*impl_->state);
      first.clockTurn = ~std::uint64_t{0};
    }
    first.flush();
  });
}

void RoomServer::tickNow() {
  // The state's timeouts on loop 0, then every loop's readers that fell behind.
  for (auto& l : impl_->loops)
    impl_->runOn(*l, [this, &l] {
      {
        Impl::Loop::Locked g(*l);
        const Now t = impl_->now();
        if (l->index == 0) impl_->state->tick(t);
        l->dropLaggards(t.ms);
      }
      l->flush();
    });
}

std::vector<std::size_t> RoomServer::connectionsPerLoop() {
  std::vector<std::size_t> counts;
  for (auto& l : impl_->loops) impl_->runOn(*l, [&] { counts.push_back(l->conns.size()); });
  return counts;
}

QueueFigures RoomServer::queueFigures() {
  // Every loop first takes its mail and writes what it can, so that what is counted is what
  // the kernel would not take, as a single loop would see it at the end of its turn.
  for (auto& l : impl_->loops)
    impl_->runOn(*l, [&l] {
      { Impl::Loop::Locked g(*l); }
      l->flush();
    });
  QueueFigures f;
  runOnLoop([&](RoomState&) {
    f.bytes = impl_->queuedTotal;
    f.peakBytes = impl_->queuedPeak;
  });
  return f;
}

IoFigures RoomServer::ioFigures() const {
  IoFigures f;
  for (const auto& l : impl_->loops) {
    const IoCounters& c = l->io;
    f.streamReads += c.streamReads.load(std::memory_order_relaxed);
    f.streamReadCalls += c.streamReadCalls.load(std::memory_order_relaxed);
    f.streamWrites += c.streamWrites.load(std::memory_order_relaxed);
    f.streamWriteCalls += c.streamWriteCalls.load(std::memory_order_relaxed);
    f.messagesOut += c.messagesOut.load(std::memory_order_relaxed);
    f.datagramReads += c.datagramReads.load(std::memory_order_relaxed);
    f.datagramsIn += c.datagramsIn.load(std::memory_order_relaxed);
    f.datagramWrites += c.datagramWrites.load(std::memory_order_relaxed);
    f.datagramsOut += c.datagramsOut.load(std::memory_order_relaxed);
    f.stateLocks += c.stateLocks.load(std::memory_order_relaxed);
    f.stateLockWaits += c.stateLockWaits.load(std::memory_order_relaxed);
    f.exclusiveLocks += c.exclusiveLocks.load(std::memory_order_relaxed);
    f.exclusiveLockWaits += c.exclusiveLockWaits.load(std::memory_order_relaxed);
    f.handedOver += c.handedOver.load(std::memory_order_relaxed);
  }
  return f;
}

}  // namespace room_server
