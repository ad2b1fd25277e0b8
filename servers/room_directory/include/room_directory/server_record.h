// One room server's record in the room cluster's directory in Redis, under the key
// `rellix:server:<number>`: a pure format, written by the room servers of a cluster and read by
// them and by the cloud service's Status page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace room_directory {

// Server numbers lead room ids (13 digits: the number's 3, then 10 of the room's own), so any
// server can tell from a room id where the room lives.
inline constexpr unsigned kFirstServerNumber = 100;
inline constexpr unsigned kLastServerNumber = 999;

struct ServerRecord {
  unsigned number = 0;
  std::string owner;  // the process that holds the number (a random token of its own)
  std::string host;   // where players connect
  int port = 0;
  std::int64_t players = 0;
  std::int64_t capacity = 0;
  std::string metrics;  // HOST:PORT of its GET /metrics; empty when it serves none
};
std::string serverKey(unsigned number);
// The pattern of every server's key, for SCAN.
inline constexpr std::string_view kServerKeyPattern = "rellix:server:*";
// "<owner> <host>:<port> <players> <capacity>[ <metrics host>:<metrics port>]": the last word
// only when the server serves metrics, so that a record without it reads as before.
std::string encodeRecord(const ServerRecord& r);
std::optional<ServerRecord> decodeRecord(unsigned number, std::string_view value);
// The number in a key of serverKey()'s form.
std::optional<unsigned> numberOfKey(std::string_view key);

}  // namespace room_directory
