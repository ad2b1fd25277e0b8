// A loop's turn: wait for events, accept connections, run the tasks and timers, then read,
// handle and write.
#include "loop.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "epoll_tags.h"
#include "server_core.h"
#include "socket_util.h"
#include "spin_policy.h"

namespace room_server::detail {

namespace {

std::int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

Loop::Loop(ServerCore& server, std::size_t i)
    : s(server),
      index(i),
      ep(::epoll_create1(EPOLL_CLOEXEC)),
      lookups(server, ep),
      batch(kCallsPerBatch, server.options.batchSends ? SocketBatch::Calls::OneForAll
                                                      : SocketBatch::Calls::OneEach) {
  wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  watch(wakeFd, tag(kWake), EPOLLIN);
  arena.resize(kReadArenaBytes);
}
Loop::~Loop() {
  for (int* fd : {&wakeFd, &ep}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// The clock read once a turn: when queued pieces were queued (a lobby chat queues hundreds).
double Loop::turnMs() {
  if (clockTurn != turn) {
    clockTurn = turn;
    clockMs = s.clock.monotonicMs();
  }
  return clockMs;
}

void Loop::watch(int fd, std::uint64_t t, std::uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = t;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
}

void Loop::rewatch(int fd, std::uint64_t t, std::uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = t;
  ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &e);
}

void Loop::wake() {
  const std::uint64_t one = 1;
  if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
}

// Loop 0 accepts; each connection goes to the next loop in turn until it joins a room.
void Loop::acceptAll() {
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
        IoCounters::bump(io.acceptPauses);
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
  IoCounters::bump(io.accepted, accepted.size());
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

void Loop::runTasks() {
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
void Loop::timers() {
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
      lookups.dropLate(t.ms);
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

// What a turn's events ask for.
void Loop::dispatch(const epoll_event* events, int n) {
  for (int i = 0; i < n && !s.stopRequested; ++i) {
    const std::uint64_t t = events[i].data.u64;
    const std::uint32_t ev = events[i].events;
    switch (kindOf(t)) {
      case kListener:
        acceptAll();
        break;
      case kLookupListener:
        lookups.acceptAll();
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
        lookups.serve(idOf(t), ev);
        break;
    }
  }
}

// A new turn's shares, and the writes and drops that earlier turns left for it.
void Loop::beginTurn() {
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
}

void Loop::loop() {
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
  SpinPolicy spin(static_cast<std::int64_t>(s.options.spinMicroseconds * 1000));
  // The thread may have relayed for a server before (run() on the caller's thread).
  const std::uint64_t relaysBefore = RoomState::relaysOnThisThread();
  while (!s.stopRequested) {
    const bool spinning = spin.enabled() && spin.beforeWait(monotonicNs());
    // The clock may be a test's manual one: wake at least every tick period of real time.
    const int timeout = pendingInput.empty() && laterDrops.empty() && deferred.empty() && !spinning
                            ? std::max(1, static_cast<int>(std::ceil(s.options.tickMs)))
                            : 0;
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
    const std::int64_t woke = n > 0 || spin.enabled() ? monotonicNs() : 0;
    if (spin.enabled()) spin.afterWait(woke, n > 0);
    beginTurn();
    prefetchEvents(events.data(), n);
    dispatch(events.data(), n);
    readAll();
    handleReads();
    flush();
    handleAllLeftovers();
    flush();
    timers();
    flush();
    // The metrics' figures: the turn's busy time when it had events, the relays so far.
    if (n > 0) IoCounters::bump(io.busyNs, static_cast<std::uint64_t>(monotonicNs() - woke));
    io.relays.store(RoomState::relaysOnThisThread() - relaysBefore, std::memory_order_relaxed);
  }
  {
    // Tasks queued from now on run on their caller's thread (runOnLoop).
    std::lock_guard<std::mutex> g(taskMutex);
    running = false;
  }
  runTasks();
}

}  // namespace room_server::detail
