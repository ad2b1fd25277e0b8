// The server joins its cluster as it opens: it claims a number in the directory, which leads
// the ids of the rooms it makes from then on.
#include "cluster_member.h"
#include "cluster_options.h"
#include "loop.h"
#include "server_core.h"

namespace room_server::detail {

namespace {

// Players a loop takes by default (the sizing in SCALING.md).
constexpr int kPlayersPerLoop = 800;

}  // namespace

platform::Result<void> ServerCore::joinCluster() {
  const ClusterOptions& o = options.cluster;
  auto uri = parseRedisUri(o.redisUri);
  auto address = parsePublicAddress(o.publicAddress);
  if (!uri || !address) return platform::Error{"bad cluster options"};  // validated before
  ServerRecord self;
  self.host = address->host;
  self.port = address->port ? address->port : boundPort;
  self.capacity = o.capacity ? o.capacity : kPlayersPerLoop * static_cast<int>(loops.size());
  auto players = [this] {
    std::int64_t n = 0;
    for (const auto& l : loops) n += l->load.load(std::memory_order_relaxed);
    return n;
  };
  // A login elsewhere ends this server's session of the name, on loop 0 as any request would.
  auto replaced = [this](const std::string& user, const std::function<bool()>& oursIsLater) {
    Loop& first = *loops[0];
    runOn(first, [&] {
      {
        Loop::Locked g(first);
        if (oursIsLater()) return;
        state->endLogin(user, "replaced by a login on another server");
      }
      first.flush();
    });
  };
  // What the other servers send this one's lobby and users, handled on loop 0 like a request.
  auto onFirstLoop = [this](const std::function<void(RoomState&)>& fn) {
    Loop& first = *loops[0];
    runOn(first, [&] {
      {
        Loop::Locked g(first);
        fn(*state);
      }
      first.flush();
    });
  };
  auto lobby = [onFirstLoop](const std::vector<std::pair<NotifyType, std::string>>& notices) {
    onFirstLoop([&](RoomState& s) {
      for (const auto& [type, payload] : notices) s.hearLobby(type, payload);
    });
  };
  auto chat = [onFirstLoop](const std::string& to, const std::string& sender,
                            const std::string& text) {
    onFirstLoop([&](RoomState& s) { s.hearPrivateChat(to, sender, text); });
  };
  auto logged = [this](LogLevel level, const std::string& text) { log(level, "cluster: " + text); };
  cluster = std::make_unique<ClusterMember>(
      o, std::move(*uri), std::move(self),
      ClusterMember::Hooks{std::move(players), std::move(replaced), std::move(lobby),
                           std::move(chat), std::move(logged)});
  auto number = cluster->join();
  if (!number) {
    cluster.reset();
    return platform::Error{"cannot join the cluster: " + number.error().message};
  }
  state->setServerNumber(*number);
  state->setOtherServers(cluster.get());
  return {};
}

}  // namespace room_server::detail
