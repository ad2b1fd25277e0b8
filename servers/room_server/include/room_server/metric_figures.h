// What the room server's metrics read from it at a scrape (any thread): its
// levels now and its running totals since the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace room_server {

struct MetricFigures {
  std::size_t players = 0;  // sessions, those awaiting recovery included
  std::size_t rooms = 0;
  std::size_t connectionsOpen = 0;
  std::uint64_t connectionsAccepted = 0;
  std::uint64_t connectionsRefused = 0;   // closed for a refused AUTH
  std::uint64_t acceptPauses = 0;         // times accepting stopped for want of descriptors
  std::uint64_t relays = 0;               // UPDATE_PEERS relayed, by TCP and UDP
  std::uint64_t recoveries = 0;           // sessions taken up again on a new connection
  std::size_t queuedBytes = 0;            // held in the output queues now
  std::uint64_t droppedBytes = 0;         // discarded with the readers dropped for falling behind
  std::uint64_t slowReaderDrops = 0;      // readers dropped for falling behind
  std::vector<std::uint64_t> loopBusyNs;  // each loop's time in turns that had events
};

}  // namespace room_server
