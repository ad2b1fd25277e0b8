// This server's membership of a cluster: on a thread of its own, with the store's I/O there and
// never on a loop, it holds a server number in the store's directory under a time-to-live,
// refreshes its record (address, players, capacity) and reads everyone's, and gives its number
// up on a clean stop. While the store is away it retries with a growing pause, keeps nothing
// queued, and the directory it read lapses entry by entry as their times run out; when the
// store is back it registers again under the same number.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cluster_directory.h"
#include "platform/core/result.h"
#include "redis_link.h"
#include "redis_uri.h"
#include "room_server/cluster.h"
#include "room_server/state.h"

namespace room_server::detail {

class ClusterMember {
 public:
  using Log = std::function<void(LogLevel, const std::string&)>;
  // `players` is read on the member's thread at each refresh.
  ClusterMember(ClusterOptions options, RedisUri uri, ServerRecord self,
                std::function<std::int64_t()> players, Log log);
  ~ClusterMember();
  ClusterMember(const ClusterMember&) = delete;
  ClusterMember& operator=(const ClusterMember&) = delete;

  // Reaches the store, claims a free server number and reads the directory (the caller's
  // thread, before the server serves); then refreshes on a thread of its own.
  platform::Result<unsigned> join();
  // Gives the number up (when the store answers within its time limit) and ends the thread.
  void leave();

  // The server a lookup names (any thread; no I/O).
  std::optional<ServerRecord> choose(std::string_view room);
  unsigned number() const { return self_.number; }

 private:
  double nowMs() const;
  void run();
  bool refresh();  // false: the store is away
  bool readDirectory();

  const ClusterOptions options_;
  const RedisUri uri_;
  ServerRecord self_;
  const std::function<std::int64_t()> players_;
  const Log log_;
  RedisLink link_;  // the member's thread only, after join()
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  Directory directory_;    // guarded by mutex_
  bool takenWarned_ = false;
  std::thread thread_;
};

}  // namespace room_server::detail
