// The cluster's directory as one server sees it: each live server's record, as read from the
// store with the time it has left, and the choice of a server for a lookup. Pure: the store's
// I/O is the cluster member's (cluster_member.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace room_server::detail {

// Server numbers lead room ids (13 digits: the number's 3, then 10 of the room's own), so any
// server can tell from a room id where the room lives.
inline constexpr unsigned kFirstServerNumber = 100;
inline constexpr unsigned kLastServerNumber = 999;

// The server number a room id names; absent for an id of no server (a standalone server's).
std::optional<unsigned> serverOfRoom(std::string_view roomId);

// One server's entry in the store, under the key `rellix:server:<number>`.
struct ServerRecord {
  unsigned number = 0;
  std::string owner;  // the process that holds the number (a random token of its own)
  std::string host;   // where players connect
  int port = 0;
  std::int64_t players = 0;
  std::int64_t capacity = 0;
};
std::string serverKey(unsigned number);
// "<owner> <host>:<port> <players> <capacity>"
std::string encodeRecord(const ServerRecord& r);
std::optional<ServerRecord> decodeRecord(unsigned number, std::string_view value);
// The number in a key of serverKey()'s form.
std::optional<unsigned> numberOfKey(std::string_view key);

class Directory {
 public:
  // Replaces the entries with those just read; each is live until its deadline.
  struct Entry {
    ServerRecord record;
    double deadlineMs = 0;           // when its time-to-live runs out
    std::int64_t sentSinceRead = 0;  // players sent there since the record was read
  };
  void replace(std::vector<Entry> entries);
  // The server for a lookup at nowMs: the one holding `room` when it names a live server,
  // otherwise the live server with the most free room, in proportion to its capacity (players
  // sent to it since the records were read counted as its own). Absent when none is live.
  std::optional<ServerRecord> choose(double nowMs, std::string_view room = {});
  std::size_t liveCount(double nowMs) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace room_server::detail
