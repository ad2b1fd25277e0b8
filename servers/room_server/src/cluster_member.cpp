#include "cluster_member.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace room_server::detail {

namespace {

// Sets the record when the number is free or already ours; 0 when another process holds it.
constexpr const char* kRefreshScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if (not v) or string.sub(v, 1, #ARGV[1] + 1) == ARGV[1] .. ' ' then "
    "redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3]) return 1 end return 0";
// Deletes the record only if it is still ours.
constexpr const char* kLeaveScript =
    "local v = redis.call('GET', KEYS[1]) "
    "if v and string.sub(v, 1, #ARGV[1] + 1) == ARGV[1] .. ' ' then "
    "return redis.call('DEL', KEYS[1]) end return 0";

std::string randomToken() {
  std::random_device rd;
  const std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  char text[17];
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) text[i] = kHex[(v >> (60 - 4 * i)) & 0xF];
  text[16] = 0;
  return text;
}

// Each connect and each reply of the store must come within this.
int timeLimitMs(const ClusterOptions& o) {
  return static_cast<int>(std::clamp(o.refreshMs / 2, 50.0, 1000.0));
}

}  // namespace

ClusterMember::ClusterMember(ClusterOptions options, RedisUri uri, ServerRecord self,
                             std::function<std::int64_t()> players, Log log)
    : options_(std::move(options)),
      uri_(std::move(uri)),
      self_(std::move(self)),
      players_(std::move(players)),
      log_(std::move(log)) {
  self_.owner = randomToken();
}

ClusterMember::~ClusterMember() {
  leave();
}

double ClusterMember::nowMs() const {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

platform::Result<unsigned> ClusterMember::join() {
  if (auto c = link_.connect(uri_, timeLimitMs(options_)); !c) return c.error();
  // From a random number on, so that servers starting together rarely try the same one.
  constexpr unsigned kCount = kLastServerNumber - kFirstServerNumber + 1;
  const unsigned start = std::random_device{}() % kCount;
  self_.players = players_();
  for (unsigned i = 0; i < kCount; ++i) {
    self_.number = kFirstServerNumber + (start + i) % kCount;
    auto r = link_.command({"SET", serverKey(self_.number), encodeRecord(self_), "NX", "PX",
                            std::to_string(static_cast<std::int64_t>(options_.ttlMs))});
    if (!r) return r.error();
    if (r->isError()) return platform::Error{"the cluster's store refused a record: " + r->text};
    if (r->kind == RedisReply::Kind::Status) {
      readDirectory();
      log_(LogLevel::Info,
           "joined the cluster at " + uri_.shown() + " as server " + std::to_string(self_.number));
      thread_ = std::thread([this] { run(); });
      return self_.number;
    }
  }
  return platform::Error{"every server number of the cluster is taken"};
}

void ClusterMember::leave() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (!self_.number) return;
  if (!link_.connected()) (void)link_.connect(uri_, timeLimitMs(options_));
  auto r = link_.command({"EVAL", kLeaveScript, "1", serverKey(self_.number), self_.owner});
  log_(LogLevel::Info, r ? "left the cluster" : "left the cluster; its store did not hear it");
  link_.disconnect();
}

std::optional<ServerRecord> ClusterMember::choose(std::string_view room) {
  std::lock_guard<std::mutex> g(mutex_);
  return directory_.choose(nowMs(), room);
}

bool ClusterMember::refresh() {
  self_.players = players_();
  auto r = link_.command({"EVAL", kRefreshScript, "1", serverKey(self_.number), self_.owner,
                          encodeRecord(self_),
                          std::to_string(static_cast<std::int64_t>(options_.ttlMs))});
  if (!r) return false;
  if (r->kind == RedisReply::Kind::Integer && r->integer == 0) {
    // Our record lapsed while the store was away and another server took the number: the
    // lookups now send our rooms' players there. Said once; we keep trying for it.
    if (!takenWarned_)
      log_(LogLevel::Error, "server number " + std::to_string(self_.number) +
                                " was taken by another server while the store was away");
    takenWarned_ = true;
  } else if (r->isError()) {
    log_(LogLevel::Warn, "the cluster's store refused the record: " + r->text);
  } else {
    takenWarned_ = false;
  }
  return readDirectory();
}

// Every server's record with the time it has left, read in two round trips (the keys, then
// their values and times), so a directory of a few hundred servers costs the store little.
bool ClusterMember::readDirectory() {
  std::vector<std::string> keys;
  std::string cursor = "0";
  do {
    auto page = link_.command({"SCAN", cursor, "MATCH", "rellix:server:*", "COUNT", "1000"});
    if (!page) return false;
    if (page->kind != RedisReply::Kind::Array || page->items.size() != 2) return true;
    cursor = page->items[0].text;
    for (const RedisReply& k : page->items[1].items) keys.push_back(k.text);
  } while (cursor != "0");
  std::vector<RedisCommand> reads;
  for (const std::string& k : keys) {
    reads.push_back({"GET", k});
    reads.push_back({"PTTL", k});
  }
  const double readAt = nowMs();
  std::vector<Directory::Entry> entries;
  if (!reads.empty()) {
    auto replies = link_.pipeline(reads);
    if (!replies) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const RedisReply& value = (*replies)[2 * i];
      const RedisReply& ttl = (*replies)[2 * i + 1];
      const auto n = numberOfKey(keys[i]);
      if (!n || value.kind != RedisReply::Kind::Text || ttl.kind != RedisReply::Kind::Integer ||
          ttl.integer <= 0)
        continue;
      if (auto record = decodeRecord(*n, value.text))
        entries.push_back({std::move(*record), readAt + static_cast<double>(ttl.integer), 0});
    }
  }
  std::lock_guard<std::mutex> g(mutex_);
  directory_.replace(std::move(entries));
  return true;
}

void ClusterMember::run() {
  double pauseMs = 100;
  bool away = false;
  std::unique_lock<std::mutex> g(mutex_);
  while (!stopping_) {
    g.unlock();
    bool ok = link_.connected() || link_.connect(uri_, timeLimitMs(options_));
    if (ok) ok = refresh();
    if (ok && away) log_(LogLevel::Info, "the cluster's store is back; registered again");
    if (!ok && !away) log_(LogLevel::Warn, "the cluster's store is away; retrying");
    away = !ok;
    // Away: again after a pause that doubles up to the refresh period.
    const double waitMs = ok ? options_.refreshMs : pauseMs;
    pauseMs = ok ? 100 : std::min(pauseMs * 2, options_.refreshMs);
    g.lock();
    wake_.wait_for(g, std::chrono::duration<double, std::milli>(waitMs),
                   [this] { return stopping_; });
  }
}

}  // namespace room_server::detail
