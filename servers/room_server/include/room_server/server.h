// The local room server and its lookup service on real sockets: event loops (epoll,
// level-triggered, one thread each) that serve TCP and UDP on one port and the lookup service's
// HTTP/1.0 on another, around one room state. Start it in-process from a test with start() (the
// loop runs on its own thread), or run it on the caller's thread with open() + run() (the
// rellix-server executable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/core/result.h"
#include "room_server/cluster.h"
#include "room_server/metric_figures.h"
#include "room_server/state.h"

namespace room_server {

struct ServerOptions {
  std::string host = "127.0.0.1";  // address to bind; loopback unless told otherwise
  int port = 0;                    // TCP and UDP; 0: any free port
  int lookupPort = 0;              // 0: any free port; -1: no lookup service
  // GET /metrics (the Prometheus text format) on a port of its own, served by a thread of its
  // own; -1: none, 0: any free port.
  int metricsPort = -1;
  std::string metricsHost = "127.0.0.1";
  std::string advertisedHost;              // named in lookup replies; empty: the bound host
  StateConfig state;                       // keys, limits, log level
  const platform::Clock* clock = nullptr;  // null: the system clock; must outlive the server
  double tickMs = 100;                     // how often timeouts are checked
  // A reader that falls behind is dropped (reset, its backlog discarded) when its queue passes
  // maxQueuedBytes, when its oldest queued byte has waited maxQueueDelayMs, or, furthest
  // behind first, while all queues together hold over maxTotalQueuedBytes. A notification
  // queued for many connections is held once and counted once. A dropped reader's backlog no
  // longer counts; its loop frees it within a few turns. Each loop checks the bound as it
  // queues and drops only its own readers, so the queues that count may pass it by the piece
  // each loop is queueing at that moment (one message a loop, with the answer it came with).
  std::size_t maxQueuedBytes = 4 * 1024 * 1024;
  std::size_t maxTotalQueuedBytes = 64 * 1024 * 1024;
  double maxQueueDelayMs = 15'000;
  int socketSendBufferBytes = 256 * 1024;  // each connection's kernel send buffer; 0: the default
  // One connection's share of a turn of the loop: requests handled, and answers and
  // notifications they hand out; the rest of its requests wait for the next turns.
  std::size_t requestsPerTurn = 16;
  std::size_t deliveriesPerTurn = 1024;
  // Every value out of its range, named, its state's included (open() refuses a bad one).
  platform::Result<void> validate() const;
  // Event-loop threads; 0: one for each CPU this process may run on (sched_getaffinity).
  int threads = 0;
  // Each loop bound to one of those CPUs (loop i to the i-th, when there are as many), so that
  // the scheduler never stacks two busy loops on one CPU while another idles.
  bool pinLoops = true;
  // After a turn that had events, a lightly loaded loop polls for this long before it sleeps
  // again: a message arriving meanwhile does not wait for the thread to be woken (on loopback
  // that wake-up is a third of a relay's time). At most this much CPU per burst of traffic, a
  // tenth of the loop's time, and none on a loop busy three quarters of its time; 0: always
  // sleep.
  double spinMicroseconds = 50;
  // A turn's reads, and its flush's sends, handed to the kernel in one system call each (an
  // io_uring, where the kernel offers one), rather than one call a connection: here a call
  // costs more than a small loopback send's own work. Off: one call each, as without io_uring.
  bool batchSends = true;
  ClusterOptions cluster;  // a cluster to join (cluster.h); none by default
};

// The output queues' memory (tests, benchmarks).
struct QueueFigures {
  std::size_t bytes = 0;      // held now (with each queued piece's own cost), a shared
                              // notification's bytes counted once
  std::size_t peakBytes = 0;  // the most ever held at once
  // The most that counted against maxTotalQueuedBytes at once: what the queues of readers not
  // dropped held (what dropped readers still held, until their loops freed it, left out).
  std::size_t peakCountedBytes = 0;
};

// System calls and what they carried since the start (benchmarks: messages per call).
struct IoFigures {
  std::uint64_t streamReads = 0;       // reads on connections
  std::uint64_t streamReadCalls = 0;   // system calls that made them (one for a turn's batch)
  std::uint64_t streamWrites = 0;      // sends on connections
  std::uint64_t streamWriteCalls = 0;  // system calls that made them (one for a turn's batch)
  std::uint64_t messagesOut = 0;       // answers and notifications queued for connections
  std::uint64_t datagramReads = 0;     // recvmmsg calls
  std::uint64_t datagramsIn = 0;
  std::uint64_t datagramWrites = 0;  // sendmmsg calls
  std::uint64_t datagramsOut = 0;
  std::uint64_t stateLocks = 0;          // times a loop took the room state (shared or not)
  std::uint64_t stateLockWaits = 0;      // of them, times another loop held it against it
  std::uint64_t exclusiveLocks = 0;      // times a loop took it exclusive (not to relay)
  std::uint64_t exclusiveLockWaits = 0;  // of them, times another loop held it
  std::uint64_t handedOver = 0;          // messages and connections one loop gave another
};

class RoomServer {
 public:
  explicit RoomServer(ServerOptions options = {});
  ~RoomServer();  // stops and joins the loop thread
  RoomServer(const RoomServer&) = delete;
  RoomServer& operator=(const RoomServer&) = delete;

  // Binds the sockets (ports readable afterwards); does not start serving.
  platform::Result<void> open();
  // Serves on the caller's thread until stop() (or SIGINT/SIGTERM when asked to).
  void run(bool stopOnSignals = false);
  // open() and run() on a thread of the server's own.
  platform::Result<void> start();
  // Closes every socket and ends run(); safe from any thread, idempotent.
  void stop();

  std::uint16_t port() const;         // bound TCP/UDP port
  std::uint16_t lookupPort() const;   // bound lookup port, 0 without the service
  std::uint16_t metricsPort() const;  // bound metrics port, 0 without metrics
  const std::string& host() const;

  // Runs `task` on the loop and waits for it (tests: read the state, move an
  // injected clock without racing the loop). Not from the loop itself.
  void runOnLoop(const std::function<void(RoomState&)>& task);
  // Checks timeouts (and readers that fell behind) now instead of at the next tick (after moving
  // a test clock).
  void tickNow();
  QueueFigures queueFigures();  // through runOnLoop
  IoFigures ioFigures() const;  // any thread
  // What the metrics show, now: from any thread but a loop's (it takes the state lock shared
  // for a moment, which a loop or a runOnLoop task may already hold).
  MetricFigures metricFigures() const;
  int threads() const;  // event loops serving
  // The connections each event loop serves now, loop by loop (tests, benchmarks).
  std::vector<std::size_t> connectionsPerLoop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace room_server
