// The system calls a loop made and what they carried.
#pragma once

#include <atomic>
#include <cstdint>

#include "room_server/server.h"

namespace room_server::detail {

// Counters a loop bumps and any thread may read.
struct IoCounters {
  std::atomic<std::uint64_t> streamReads{0}, streamReadCalls{0}, streamWrites{0},
      streamWriteCalls{0}, messagesOut{0}, datagramReads{0}, datagramsIn{0}, datagramWrites{0},
      datagramsOut{0}, stateLocks{0}, stateLockWaits{0}, exclusiveLocks{0}, exclusiveLockWaits{0},
      handedOver{0};
  // For the metrics: the relays made on the loop's thread (published each turn), its time in
  // turns that had events, connections accepted, accepting paused for want of descriptors,
  // readers dropped for falling behind and the bytes queued for them that went with them.
  std::atomic<std::uint64_t> relays{0}, busyNs{0}, accepted{0}, acceptPauses{0}, slowReaderDrops{0},
      droppedBytes{0};
  // Adds these counts to `figures` (any thread).
  void addTo(IoFigures& figures) const;
  static void bump(std::atomic<std::uint64_t>& c, std::uint64_t n = 1) {
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
};

}  // namespace room_server::detail
