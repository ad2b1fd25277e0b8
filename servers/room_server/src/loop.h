// One event loop of the room server: one thread, one epoll set, the connections it owns.
// Its parts, each in a file of its own:
//
//   loop.cpp         the turn: wait for events, accept, run tasks, timers
//   loop_reads.cpp   the turn's reads, handled through the state under its lock
//   loop_lock.cpp    holding the state lock, with the mail taken on the way in and out
//   loop_mail.cpp    mail between loops, and connections handed over whole
//   loop_queues.cpp  the connections' output queues, their bounds and the readers dropped
//   loop_flush.cpp   the writes at the end of a turn
//   loop_udp.cpp     datagrams in (loop 0) and out
#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection.h"
#include "io_counters.h"
#include "lookup_service.h"
#include "mail.h"
#include "platform/core/id_table.h"
#include "room_server/state.h"
#include "socket_batch.h"

namespace room_server::detail {

class ServerCore;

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

struct Datagram {
  sockaddr_in to{};
  std::string bytes;
};

class Loop {
 public:
  Loop(ServerCore& server, std::size_t i);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Holds the state lock for this loop, shared (relays only) or exclusive: first takes the mail
  // others left for it (so that what this loop queues itself goes after it), and on release
  // hands over the connections that joined another loop's room (exclusive only: it changes the
  // routes), then wakes the loops that got mail.
  enum class Mode { Shared, Exclusive };
  class Locked {
   public:
    explicit Locked(Loop& l, Mode mode = Mode::Exclusive);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    Loop& l_;
    const Mode mode_;
  };

  // This turn's reads, handled together under one lock.
  struct Read {
    ConnId id;
    std::size_t offset;
    std::size_t size;  // 0: the peer closed or the socket failed
  };
  // What the shared pass of this turn's reads left for the exclusive one.
  struct Rest {
    std::size_t read;  // index into `reads`
    std::size_t used;  // bytes the relays used
    RoomState::Share share;
  };
  // Batches of lookups are fetched from memory one link a pass over the whole batch, each pass
  // reading what the one before fetched: one connection after another, each would stall the
  // loop on memory (near a core's limit the kernel's work between two connections pushes the
  // records out of the caches). First the table's slots, then the records; for a flush, then
  // each queue's first piece and its bytes; for the relays, each queue's last piece, where
  // their copies go.
  enum class QueueEnd { None, Front, Back };

  // the turn (loop.cpp)
  double turnMs();
  void watch(int fd, std::uint64_t t, std::uint32_t events);
  void rewatch(int fd, std::uint64_t t, std::uint32_t events);
  void wake();
  void acceptAll();
  void runTasks();
  void timers();
  void loop();
  void beginTurn();
  void dispatch(const epoll_event* events, int n);

  // reads (loop_reads.cpp)
  void prefetch(const std::vector<ConnId>& ids, QueueEnd end) const;
  void prefetchEvents(const epoll_event* events, int n);
  void readConn(ConnId id, std::uint32_t events);
  void readAll();
  void handleReads();
  std::string_view readBytes(const Read& r) const;
  std::string_view input(const Conn& c, const Read& r) const;
  void keepRest(Conn& c, const Read& r, std::size_t used);
  void checkLeftover(Conn& c);
  void handleAllLeftovers();

  // the state lock (loop_lock.cpp)
  void enter(Mode mode);
  void leave(Mode mode);

  // mail (loop_mail.cpp)
  void takeMail();
  void post(Loop& to, Mail m);
  void sendMail();
  void wakeOthers();
  void take(Mail& m);
  void handOver(ConnId id, std::size_t to);
  void adopt(std::unique_ptr<Conn> moved);

  // output queues (loop_queues.cpp)
  void queueOwn(Conn& c, std::string_view bytes);
  void queueShared(Conn& c, const SharedBytes& message);
  void queueShared(const Mail& m);
  bool appendShared(Conn& c, const SharedBytes& message);
  bool admits(Conn& c, std::size_t n);
  void noteQueued(Conn& c, std::size_t n);
  void enforceTotal();
  static std::size_t released(const Chunk& chunk);
  void clearQueue(Conn& c);
  void drop(Conn& c, std::string why);
  void dropLaggards(double nowMs);
  void markClosing(Conn& c);
  void markDirty(Conn& c);
  void destroy(ConnId id);
  void lostLocked(ConnId id);
  void lost(ConnId id);

  // writes (loop_flush.cpp)
  void flush();
  void addSend(Conn& c);
  void submitSends();
  std::size_t piecesOf(const Conn& c, std::size_t limit,
                       std::array<iovec, kPiecesPerWrite>& pieces) const;
  bool took(Conn& c, const SocketBatch::Result& r, bool& full);
  void armOut(Conn& c, bool armed);
  static bool deferrable(const Conn& c);
  bool writeWithinShare(Conn& c);
  void resumeDeferred();
  bool writeOut(Conn& c, std::size_t limit = SIZE_MAX, std::size_t* sent = nullptr);
  void consume(Conn& c, std::size_t n);

  // UDP (loop_udp.cpp)
  void readUdp();
  static bool mayRelay(std::string_view datagram);
  void sendDatagrams();

  ServerCore& s;
  const std::size_t index;
  int ep = -1, wakeFd = -1;
  platform::IdTable<Conn> conns;
  LookupService lookups;  // loop 0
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
  std::size_t nextPlacement = 0;
  // Connections this loop serves or has been handed and not yet adopted: where a new room's
  // players go (changed with the state lock held exclusive, and by this loop as they close).
  std::atomic<std::int64_t> load{0};
  // This turn's reads, handled together under one lock.
  std::vector<char> arena;
  std::size_t arenaUsed = 0;
  std::vector<Read> reads;
  std::vector<ConnId> readIds;   // theirs, for the state's prefetch
  std::vector<ConnId> eventIds;  // the connections of this turn's events
  std::vector<ConnId> audience;  // the connections their relays go to
  // What the shared pass of this turn's reads left for the exclusive one.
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
};

}  // namespace room_server::detail
