// A TCP proxy on 127.0.0.1 that forwards to one target and injects faults, for
// tests of what our clients do over a bad network (this kernel has no netem):
// latency and jitter, bytes sliced into small writes, a cut after N bytes, and
// stalls. Each accepted connection gets its own connection to the target. The
// proxy's loop runs on its own thread; every setter is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/result.h"

namespace fault_proxy {

// Faults of one direction of every proxied connection.
struct DirectionFaults {
  double latencyMs = 0;           // added to every chunk read; order is always kept
  double jitterMs = 0;            // plus a uniform extra in [0, jitterMs]
  std::size_t sliceBytes = 0;     // forward in writes of at most this many bytes; 0: as read
  std::size_t cutAfterBytes = 0;  // forward this many bytes, then close both sides; 0: never
};

struct ProxyOptions {
  std::string targetHost = "127.0.0.1";  // a dotted IPv4 address
  int targetPort = 0;
  int listenPort = 0;        // on 127.0.0.1; 0: any free port
  DirectionFaults toServer;  // client -> target
  DirectionFaults toClient;  // target -> client
  std::uint64_t seed = 1;    // for the jitter
  // Every value out of its range, named (open() refuses a bad one).
  platform::Result<void> validate() const;
};

class FaultProxy {
 public:
  explicit FaultProxy(ProxyOptions options);
  ~FaultProxy();  // stops
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  platform::Result<void> open();   // binds; port() is valid afterwards
  void run(bool stopOnSignals);    // serves on the caller's thread until stop()
  platform::Result<void> start();  // open() and run() on a thread of its own
  void stop();

  std::uint16_t port() const;

  // New faults for bytes read from now on (also on open connections).
  void setFaults(const DirectionFaults& toServer, const DirectionFaults& toClient);
  // Forwards nothing, either way, for `ms`; what arrives meanwhile is held and
  // delivered afterwards in order.
  void stallFor(double ms);
  void stall();  // until resume()
  void resume();
  // Closes every proxied connection now, both sides.
  void cutAll();

  std::size_t connectionsAccepted() const;
  std::uint64_t bytesToServer() const;  // forwarded so far, all connections
  std::uint64_t bytesToClient() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fault_proxy
