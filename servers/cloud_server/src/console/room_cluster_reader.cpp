/*
 * Reads the room servers' records out of Redis in three steps: SCAN gathers the keys, one pipeline
 * of GETs fetches their values, and the decoded records are sorted by number. The link stays open
 * between reads and is connected again when found closed. A failed command ends the read with its
 * error.
 */
#include "console/room_cluster_reader.h"

#include <algorithm>

namespace cloud_server {

using room_directory::RedisReply;
using room_directory::ServerRecord;

namespace {

constexpr int kMaxScanRounds = 100;  // 1000 keys a round: more servers than a cluster has

}  // namespace

RoomClusterReader::RoomClusterReader(room_directory::RedisUri uri, int timeoutMs)
    : uri_(std::move(uri)), timeoutMs_(timeoutMs) {}

platform::Result<std::vector<ServerRecord>> RoomClusterReader::read() {
  if (!link_.connected()) {
    if (auto connected = link_.connect(uri_, timeoutMs_); !connected) return connected.error();
  }
  std::vector<std::string> keys;
  // "0" both starts a scan and marks its end, so it is tested after a reply. A page without keys
  // does not end the scan.
  std::string cursor = "0";
  for (int round = 0; round < kMaxScanRounds; ++round) {
    auto page = link_.command(
        {"SCAN", cursor, "MATCH", std::string(room_directory::kServerKeyPattern), "COUNT", "1000"});
    if (!page) return page.error();
    if (page->kind != RedisReply::Kind::Array || page->items.size() != 2 ||
        page->items[1].kind != RedisReply::Kind::Array) {
      return platform::Error{"the store's answer to SCAN is not one"};
    }
    for (const RedisReply& key : page->items[1].items) keys.push_back(key.text);
    cursor = page->items[0].text;
    if (cursor == "0") break;
  }
  // SCAN may name a key more than once.
  std::sort(keys.begin(), keys.end());
  // unique drops only equal neighbours, hence the sort before it.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<room_directory::RedisCommand> gets;
  std::vector<unsigned> numbers;
  for (const std::string& key : keys) {
    // gets and numbers grow together, so that reply i belongs to numbers[i]; a key without a
    // number enters neither.
    if (auto n = room_directory::numberOfKey(key)) {
      gets.push_back({"GET", key});
      numbers.push_back(*n);
    }
  }
  std::vector<ServerRecord> records;
  if (gets.empty()) return records;
  auto values = link_.pipeline(gets);
  if (!values) return values.error();
  for (std::size_t i = 0; i < values->size() && i < numbers.size(); ++i) {
    const RedisReply& value = (*values)[i];
    if (value.kind != RedisReply::Kind::Text) continue;  // gone since the scan
    if (auto record = room_directory::decodeRecord(numbers[i], value.text)) {
      records.push_back(std::move(*record));
    }
  }
  // The keys were sorted as text, where "10" comes before "2"; this puts the records in numeric
  // order.
  std::sort(records.begin(), records.end(),
            [](const ServerRecord& a, const ServerRecord& b) { return a.number < b.number; });
  return records;
}

}  // namespace cloud_server
