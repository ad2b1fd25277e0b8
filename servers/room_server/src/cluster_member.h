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
// the store is away logins stay within each server, and a fresh login of a name this server
// does not hold is refused (canTakeLogins()).
//
// Presence, lobbies, rooms and private chat (cluster_share.cpp, the keys and messages in
// cluster_bus.h): the state's news (sign-ins and sign-outs, lobby notifications, its rooms'
// changes, private chats for users elsewhere) is queued without I/O, coalesced by name and by
// room, and written by the member's thread in one round trip; each server keeps its users and
// rooms in the store under its record's time-to-live and announces each change on the bus; every
// member keeps a copy of the others' (Peers), fed by the bus and checked against the store at
// each refresh. While the store is away nothing is queued: what the others should hear is
// dropped, lobbies and lists shrink to this server's own, and when the store is back each server
// writes its users and rooms afresh and reads everyone's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cluster_bus.h"
#include "cluster_directory.h"
#include "cluster_peers.h"
#include "platform/core/result.h"
#include "redis_link.h"
#include "redis_uri.h"
#include "room_server/cluster.h"
#include "room_server/other_servers.h"
#include "room_server/state.h"

namespace room_server::detail {

class ClusterMember : public OtherServers {
 public:
  using Log = std::function<void(LogLevel, const std::string&)>;
  struct Hooks {
    std::function<std::int64_t()> players;  // read at each refresh
    // A login elsewhere (the listener's thread): it replaces this server's session of the
    // name unless `oursIsLater`, asked under the state's lock, where a login here and its
    // announce() happen together, so that a notice crossing a login cannot end the newer one.
    std::function<void(const std::string& user, const std::function<bool()>& oursIsLater)> replaced;
    // What another server's lobby heard, for this server's lobby (the listener's thread; the
    // member's, for the users and rooms of a server that left the directory).
    std::function<void(const std::vector<std::pair<NotifyType, std::string>>& notices)> lobby;
    // A private chat from another server for a user here (the listener's thread).
    std::function<void(const std::string& to, const std::string& sender, const std::string& text)>
        chat;
    Log log;
  };
  ClusterMember(ClusterOptions options, RedisUri uri, ServerRecord self, Hooks hooks);
  ~ClusterMember() override;
  ClusterMember(const ClusterMember&) = delete;
  ClusterMember& operator=(const ClusterMember&) = delete;

  // Reaches the store, claims a free server number and reads the directory (the caller's
  // thread, before the server serves); then refreshes on a thread of its own.
  platform::Result<unsigned> join();
  // Gives the number up (when the store answers within its time limit) and ends the thread.
  void leave();

  // The server a lookup names (any thread; no I/O): the room's, else the friend's, else the
  // least loaded.
  std::optional<ServerRecord> choose(std::string_view room, const std::string& friendName = {});
  unsigned number() const { return self_.number; }
  const std::string& publicHost() const { return self_.host; }
  // Where this server serves its metrics (HOST:PORT), for its record from the next refresh on
  // (any thread).
  void setMetricsAddress(std::string address);

  // ---- OtherServers (the state's calls; no I/O) ----
  bool canTakeLogins() const override;
  // Published soon after. Past a bound, while the store is slow, further ones are dropped (and
  // the names stay one server's view).
  void signedIn(const std::string& user) override;
  void signedOut(const std::string& user) override;
  void toLobbies(NotifyType type, const std::string& payload) override;
  void roomChanged(const std::string& id, const platform::Json& summary) override;
  void roomGone(const std::string& id) override;
  bool privateChat(const std::string& to, const std::string& sender,
                   const std::string& text) override;
  bool holds(const std::string& user) const override;
  void forEachUser(const std::function<void(const std::string&)>& fn) const override;
  void forEachRoom(const std::function<void(const platform::Json&)>& fn) const override;
  std::optional<platform::Json> room(const std::string& id) const override;

 private:
  struct Login {
    std::string user;
    std::int64_t atUs = 0;  // wall clock
  };
  double nowMs() const;
  void run();
  bool refresh();  // false: the store is away
  bool readDirectory();
  void announce(const std::string& user);
  void publish(std::vector<Login>& logins);
  // ---- presence, lobbies, rooms and chat (cluster_share.cpp) ----
  bool shareDue() const;  // with mutex_ held
  // Writes what the state queued since the last, in one round trip (the member's thread).
  void share();
  // Renews this server's users and rooms in the store and compares their counts with the
  // store's, and the others' with the copy, reading whole what differs (each refresh).
  bool checkPeers();
  // Reads whole the users and rooms of the servers marked for it.
  bool readPeers(const std::set<unsigned>& servers);
  void post(std::string channel, const BusMessage& m);  // with mutex_ held; past a bound dropped
  void heardBus(const std::string& channel, const std::string& text);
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
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;          // guarded by mutex_
  std::string metricsAddress_;     // guarded by mutex_
  Directory directory_;            // guarded by mutex_
  std::vector<Login> logins_;      // guarded by mutex_: to publish
  std::size_t loginsDropped_ = 0;  // guarded by mutex_
  // Guarded by mutex_, like everything below up to the atomics:
  std::unordered_set<std::string> mine_;                   // the names signed in here
  std::unordered_map<std::string, bool> userChanges_;      // to write: name -> signed in here now
  std::map<std::string, std::string> myRooms_;             // this server's rooms: id -> summary
  std::unordered_set<std::string> roomChanges_;            // ids to write (or remove)
  std::vector<std::pair<std::string, std::string>> mail_;  // (channel, message) to publish
  std::size_t mailDropped_ = 0;
  bool rewriteUsers_ = true, rewriteRooms_ = true;  // write ours afresh (the store lost them)
  std::set<unsigned> toRead_;                       // servers whose users and rooms to read whole
  bool readAll_ = false;                            // every server's
  Peers peers_;
  // The store answered the last refresh, and the listener hears the cluster's channels.
  std::atomic<bool> reachable_{false}, listening_{false};
  std::mutex recentMutex_;
  // Our logins of the last minute, by name and in order: a notice from elsewhere is never that
  // late, so an older login here is the earlier one.
  std::unordered_map<std::string, std::int64_t> recent_;  // guarded by recentMutex_
  std::deque<Login> recentOrder_;                         // guarded by recentMutex_
  bool takenWarned_ = false;
  // The last refresh found the store (the member's thread). Just after the store's return, a
  // server missing from the directory may only be late to register again.
  bool lastRefreshOk_ = false;
  std::thread thread_, listenThread_;
  std::atomic<bool> listenerDone_{false};
};

}  // namespace room_server::detail
