// This server's membership of a cluster: on a thread of its own, with the store's I/O there and
// never on a loop, it holds a server number in the store's directory under a time-to-live,
// refreshes its record (address, players, capacity) and reads everyone's, and gives its number
// up on a clean stop. While the store is away it retries with a growing pause, keeps nothing
// queued, and the directory it read lapses entry by entry as their times run out; when the
// store is back it registers again under the same number.
//
// One login per name: each fresh login here is published on the store's `rellix:logins`
// channel with its time (microseconds of the wall clock); a member that hears of a login
// elsewhere of a name it holds ends its own session of it, unless its own is the later (by
// time, then by server number), in which case the other server ends its on hearing ours. While
// the store is away logins stay within each server.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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
  struct Hooks {
    std::function<std::int64_t()> players;  // read at each refresh
    // A login elsewhere (the listener's thread): it replaces this server's session of the
    // name unless `oursIsLater`, asked under the state's lock, where a login here and its
    // announce() happen together, so that a notice crossing a login cannot end the newer one.
    std::function<void(const std::string& user, const std::function<bool()>& oursIsLater)> replaced;
    Log log;
  };
  ClusterMember(ClusterOptions options, RedisUri uri, ServerRecord self, Hooks hooks);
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
  // A fresh login here (any thread; no I/O): published soon after. Past a bound, while the
  // store is slow, further ones are dropped (and the names stay one server's view).
  void announce(const std::string& user);
  unsigned number() const { return self_.number; }
  const std::string& publicHost() const { return self_.host; }
  // Where this server serves its metrics (HOST:PORT), for its record from the next refresh on
  // (any thread).
  void setMetricsAddress(std::string address);

 private:
  struct Login {
    std::string user;
    std::int64_t atUs = 0;  // wall clock
  };
  double nowMs() const;
  void run();
  bool refresh();  // false: the store is away
  bool readDirectory();
  void publish(std::vector<Login>& logins);
  bool subscribe();  // the listener, connected and subscribed
  void listen();
  void heard(const RedisReply& message);
  // Whether this server's last login of `user` is later than one by server `from` at `atUs`.
  bool supersedes(const std::string& user, std::int64_t atUs, unsigned from);

  const ClusterOptions options_;
  const RedisUri uri_;
  ServerRecord self_;
  const Hooks hooks_;
  RedisLink link_;      // the member's thread only, after join()
  RedisLink listener_;  // the listener's thread only, after join()
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;          // guarded by mutex_
  std::string metricsAddress_;     // guarded by mutex_
  Directory directory_;            // guarded by mutex_
  std::vector<Login> logins_;      // guarded by mutex_: to publish
  std::size_t loginsDropped_ = 0;  // guarded by mutex_
  std::mutex recentMutex_;
  // Our logins of the last minute, by name and in order: a notice from elsewhere is never that
  // late, so an older login here is the earlier one.
  std::unordered_map<std::string, std::int64_t> recent_;  // guarded by recentMutex_
  std::deque<Login> recentOrder_;                         // guarded by recentMutex_
  bool takenWarned_ = false;
  std::thread thread_, listenThread_;
  std::atomic<bool> listenerDone_{false};
};

}  // namespace room_server::detail
