// The room server on real sockets: several event loops around one room state. ServerCore binds
// the sockets, starts and stops the loops, and routes the state's output to the loop that serves
// each connection; each Loop (loop.h) serves its own connections.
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
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/result.h"
#include "room_server/server.h"
#include "room_server/state.h"
#include "state_lock.h"

namespace room_server::detail {

class ClusterMember;
class Loop;

// The unit of memory that CPUs' caches pass between each other.
inline constexpr std::size_t kCacheLine = 64;

class ServerCore : public Output {
 public:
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
  std::atomic<std::size_t> countedPeak{0};  // the most the queues not doomed held at once
  alignas(kCacheLine) std::unordered_map<ConnId, std::size_t> routes;  // each connection's loop
  ConnId nextId = 1;
  std::vector<std::unique_ptr<Loop>> loops;
  int listenFd = -1, lookupFd = -1, udpFd = -1, signalFd = -1;
  std::uint16_t boundPort = 0, boundLookupPort = 0;
  std::string advertised;
  std::atomic<bool> opened{false}, stopRequested{false}, closed{false};
  std::mutex logMutex;
  std::vector<int> cpus;                   // loop i's CPU, when loops are pinned
  std::unique_ptr<ClusterMember> cluster;  // with options.cluster: this server's membership

  explicit ServerCore(ServerOptions o);
  ~ServerCore() override;
  ServerCore(const ServerCore&) = delete;
  ServerCore& operator=(const ServerCore&) = delete;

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
  void joinedRoom(ConnId id, const std::string& room) override;

  platform::Result<void> bindTcp(int& fd, in_addr_t address, int port, const char* what,
                                 std::uint16_t& bound);
  platform::Result<void> open();
  platform::Result<void> joinCluster();  // cluster_join.cpp
  void startLoops(std::size_t first);
  void stopAll();
  void closeAll();
  void runOn(Loop& l, const std::function<void()>& fn);
};

}  // namespace room_server::detail
