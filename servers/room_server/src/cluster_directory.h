// The cluster's directory as one server sees it: each live server's record, as read from the
// store with the time it has left, and the choice of a server for a lookup. Pure: the store's
// I/O is the cluster member's (cluster_member.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "room_directory/server_record.h"

namespace room_server::detail {

// The server number a room id names; absent for an id of no server (a standalone server's).
std::optional<unsigned> serverOfRoom(std::string_view roomId);

// The records, the keys and their format are the room_directory module's.
using room_directory::decodeRecord;
using room_directory::encodeRecord;
using room_directory::kFirstServerNumber;
using room_directory::kLastServerNumber;
using room_directory::numberOfKey;
using room_directory::serverKey;
using room_directory::ServerRecord;

class Directory {
 public:
  // Replaces the entries with those just read; each is live until its deadline.
  struct Entry {
    ServerRecord record;
    double deadlineMs = 0;           // when its time-to-live runs out
    std::int64_t sentSinceRead = 0;  // players sent there since the record was read
  };
  void replace(std::vector<Entry> entries);
  // The server for a lookup at nowMs: the one holding `room` when it names a live server, else
  // the server `holder` (a friend's) when it is live, otherwise the live server with the most
  // free room, in proportion to its capacity (players sent to it since the records were read
  // counted as its own). Absent when none is live.
  std::optional<ServerRecord> choose(double nowMs, std::string_view room = {},
                                     std::optional<unsigned> holder = {});
  std::size_t liveCount(double nowMs) const;
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  bool liveNumber(double nowMs, unsigned number) const;
  std::vector<Entry> entries_;
};

}  // namespace room_server::detail
