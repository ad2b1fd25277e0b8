/*
 * Reads the server number out of a room id and picks a server for a lookup from the records last
 * read. Choosing also counts a player as sent there, so that lookups between two reads spread out
 * instead of all landing on the same server; replace brings new counts along with the new entries.
 */
#include "cluster_directory.h"

namespace room_server::detail {

std::optional<unsigned> serverOfRoom(std::string_view roomId) {
  if (roomId.size() != 13) return std::nullopt;
  for (char c : roomId)
    if (c < '0' || c > '9') return std::nullopt;
  const unsigned n = static_cast<unsigned>(roomId[0] - '0') * 100 +
                     static_cast<unsigned>(roomId[1] - '0') * 10 +
                     static_cast<unsigned>(roomId[2] - '0');
  if (n < kFirstServerNumber) return std::nullopt;
  return n;
}

void Directory::replace(std::vector<Entry> entries) {
  entries_ = std::move(entries);
}

bool Directory::liveNumber(double nowMs, unsigned number) const {
  for (const Entry& e : entries_)
    if (e.record.number == number && nowMs < e.deadlineMs) return true;
  return false;
}

std::size_t Directory::liveCount(double nowMs) const {
  std::size_t n = 0;
  for (const Entry& e : entries_) n += nowMs < e.deadlineMs;
  return n;
}

std::optional<ServerRecord> Directory::choose(double nowMs, std::string_view room,
                                              std::optional<unsigned> friendServer) {
  Entry* best = nullptr;
  double bestFree = 0;
  std::optional<unsigned> holder = serverOfRoom(room);
  if (holder && !liveNumber(nowMs, *holder)) holder.reset();
  // Not checked for being live: the loop skips expired entries, so a lapsed friend's server falls
  // back to the freest one.
  if (!holder) holder = friendServer;
  for (Entry& e : entries_) {
    if (nowMs >= e.deadlineMs) continue;
    if (holder && e.record.number == *holder) {
      best = &e;
      break;
    }
    const double load = static_cast<double>(e.record.players + e.sentSinceRead);
    // With capacity 800, 600 players and 40 sent since the read, free is 0.2. A full server is
    // passed over here, though not as holder above.
    const double free = 1.0 - load / static_cast<double>(e.record.capacity);
    if (free > 0 && (!best || free > bestFree)) {
      best = &e;
      bestFree = free;
    }
  }
  if (!best) return std::nullopt;
  ++best->sentSinceRead;
  return best->record;
}

}  // namespace room_server::detail
