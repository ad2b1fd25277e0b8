/*
 * Adds one loop's I/O counts onto a caller's totals, so calls for several loops on the same
 * figures give their sum.
 */
#include "io_counters.h"

namespace room_server::detail {

// Each counter is loaded by itself in relaxed order, so totals read while the loop runs may be
// from slightly different moments. What `figures` held is kept: 5 there and 3 here make 8.
void IoCounters::addTo(IoFigures& figures) const {
  figures.streamReads += streamReads.load(std::memory_order_relaxed);
  figures.streamReadCalls += streamReadCalls.load(std::memory_order_relaxed);
  figures.streamWrites += streamWrites.load(std::memory_order_relaxed);
  figures.streamWriteCalls += streamWriteCalls.load(std::memory_order_relaxed);
  figures.messagesOut += messagesOut.load(std::memory_order_relaxed);
  figures.datagramReads += datagramReads.load(std::memory_order_relaxed);
  figures.datagramsIn += datagramsIn.load(std::memory_order_relaxed);
  figures.datagramWrites += datagramWrites.load(std::memory_order_relaxed);
  figures.datagramsOut += datagramsOut.load(std::memory_order_relaxed);
  figures.stateLocks += stateLocks.load(std::memory_order_relaxed);
  figures.stateLockWaits += stateLockWaits.load(std::memory_order_relaxed);
  figures.exclusiveLocks += exclusiveLocks.load(std::memory_order_relaxed);
  figures.exclusiveLockWaits += exclusiveLockWaits.load(std::memory_order_relaxed);
  // The header's second group, from `relays` to `droppedBytes`, is not added here.
  figures.handedOver += handedOver.load(std::memory_order_relaxed);
}

}  // namespace room_server::detail
