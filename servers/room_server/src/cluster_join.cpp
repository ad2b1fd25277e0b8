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
  cluster = std::make_unique<ClusterMember>(
      o, std::move(*uri), std::move(self), players,
      [this](LogLevel level, const std::string& text) { log(level, "cluster: " + text); });
  auto number = cluster->join();
  if (!number) {
    cluster.reset();
    return platform::Error{"cannot join the cluster: " + number.error().message};
  }
  state->setServerNumber(*number);
  return {};
}

}  // namespace room_server::detail
