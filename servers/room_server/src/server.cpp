// The room server's public face: its options checked, its loops run on the caller's thread or
// threads of their own, and what tests and benchmarks may read of it. The work is in
// server_core.h and loop.h.
#include "room_server/server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>

#include <functional>
#include <memory>
#include <vector>

#include "cluster_member.h"
#include "epoll_tags.h"
#include "loop.h"
#include "platform/core/config_check.h"
#include "room_metrics.h"
#include "server_core.h"
#include "server_metrics/metrics_endpoint.h"

namespace room_server {

struct RoomServer::Impl final : detail::ServerCore {
  using ServerCore::ServerCore;
  std::unique_ptr<detail::RoomMetrics> metrics;
  std::unique_ptr<server_metrics::MetricsEndpoint> metricsEndpoint;

  // Once the loops exist (their number is known): the metrics and their endpoint.
  platform::Result<void> serveMetrics(const RoomServer& server) {
    if (options.metricsPort < 0 || metricsEndpoint) return {};
    metrics = std::make_unique<detail::RoomMetrics>(loops.size(),
                                                    [&server] { return server.metricFigures(); });
    auto endpoint = server_metrics::MetricsEndpoint::start(
        metrics->registry(), {.host = options.metricsHost, .port = options.metricsPort});
    if (!endpoint) return endpoint.error();
    metricsEndpoint = std::move(endpoint.value());
    // The cluster's directory tells where: the bound host, or the public one for a wildcard.
    if (cluster) {
      const bool anyHost = options.metricsHost == "0.0.0.0" || options.metricsHost == "::";
      const std::string host = anyHost ? cluster->publicHost() : options.metricsHost;
      cluster->setMetricsAddress(host + ":" + std::to_string(metricsEndpoint->port()));
    }
    return {};
  }
};

RoomServer::RoomServer(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

RoomServer::~RoomServer() {
  stop();
}

platform::Result<void> ServerOptions::validate() const {
  platform::ConfigCheck check;
  check.port("port", port)
      .inRange("lookupPort", lookupPort, -1, 65535)
      .inRange("metricsPort", metricsPort, -1, 65535)
      .atLeast("threads", threads, 0)
      .atLeast("spinMicroseconds", spinMicroseconds, 0.0)
      .positive("tickMs", tickMs)
      .positive("maxQueuedBytes", maxQueuedBytes)
      .positive("maxTotalQueuedBytes", maxTotalQueuedBytes)
      .positive("maxQueueDelayMs", maxQueueDelayMs)
      .atLeast("socketSendBufferBytes", socketSendBufferBytes, 0);
  check.part("state", state.validate());
  if (cluster.enabled()) check.part("cluster", cluster.validate());
  return check.result();
}

platform::Result<void> RoomServer::open() {
  auto opened = impl_->open();
  if (!opened) return opened;
  return impl_->serveMetrics(*this);
}

void RoomServer::run(bool stopOnSignals) {
  if (!impl_->opened || impl_->closed) return;
  detail::Loop& first = *impl_->loops[0];
  if (stopOnSignals) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the other loops' threads inherit it
    impl_->signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    first.watch(impl_->signalFd, detail::tag(detail::kSignal), EPOLLIN);
  }
  impl_->startLoops(1);
  first.loop();
  impl_->stopAll();
  impl_->closeAll();
}

platform::Result<void> RoomServer::start() {
  auto opened = impl_->open();
  if (!opened) return opened;
  if (auto metrics = impl_->serveMetrics(*this); !metrics) return metrics;
  impl_->startLoops(0);
  return {};
}

void RoomServer::stop() {
  if (!impl_) return;
  if (impl_->metricsEndpoint) impl_->metricsEndpoint->stop();
  impl_->stopAll();
  if (impl_->opened) impl_->closeAll();
}

std::uint16_t RoomServer::port() const {
  return impl_->boundPort;
}
std::uint16_t RoomServer::lookupPort() const {
  return impl_->boundLookupPort;
}
std::uint16_t RoomServer::metricsPort() const {
  return impl_->metricsEndpoint ? static_cast<std::uint16_t>(impl_->metricsEndpoint->port()) : 0;
}
const std::string& RoomServer::host() const {
  return impl_->options.host;
}
int RoomServer::threads() const {
  return static_cast<int>(impl_->loops.size());
}

void RoomServer::runOnLoop(const std::function<void(RoomState&)>& task) {
  detail::Loop& first = *impl_->loops[0];
  impl_->runOn(first, [&] {
    {
      detail::Loop::Locked g(first);
      first.clockTurn = ~std::uint64_t{0};  // a task may move a test's clock
      task(*impl_->state);
      first.clockTurn = ~std::uint64_t{0};
    }
    first.flush();
  });
}

void RoomServer::tickNow() {
  // The state's timeouts on loop 0, then every loop's readers that fell behind.
  for (auto& l : impl_->loops)
    impl_->runOn(*l, [this, &l] {
      {
        detail::Loop::Locked g(*l);
        const Now t = impl_->now();
        if (l->index == 0) impl_->state->tick(t);
        l->dropLaggards(t.ms);
      }
      l->flush();
    });
}

std::vector<std::size_t> RoomServer::connectionsPerLoop() {
  std::vector<std::size_t> counts;
  for (auto& l : impl_->loops) impl_->runOn(*l, [&] { counts.push_back(l->conns.size()); });
  return counts;
}

QueueFigures RoomServer::queueFigures() {
  // Every loop first takes its mail and writes what it can, so that what is counted is what
  // the kernel would not take, as a single loop would see it at the end of its turn.
  for (auto& l : impl_->loops)
    impl_->runOn(*l, [&l] {
      { detail::Loop::Locked g(*l); }
      l->flush();
    });
  QueueFigures f;
  runOnLoop([&](RoomState&) {
    f.bytes = impl_->queuedTotal;
    f.peakBytes = impl_->queuedPeak;
    f.peakCountedBytes = impl_->countedPeak;
  });
  return f;
}

IoFigures RoomServer::ioFigures() const {
  IoFigures f;
  for (const auto& l : impl_->loops) l->io.addTo(f);
  return f;
}

MetricFigures RoomServer::metricFigures() const {
  MetricFigures f;
  for (const auto& l : impl_->loops) {
    const detail::IoCounters& io = l->io;
    f.relays += io.relays.load(std::memory_order_relaxed);
    f.connectionsAccepted += io.accepted.load(std::memory_order_relaxed);
    f.acceptPauses += io.acceptPauses.load(std::memory_order_relaxed);
    f.slowReaderDrops += io.slowReaderDrops.load(std::memory_order_relaxed);
    f.droppedBytes += io.droppedBytes.load(std::memory_order_relaxed);
    f.loopBusyNs.push_back(io.busyNs.load(std::memory_order_relaxed));
  }
  f.queuedBytes = impl_->queuedTotal.load(std::memory_order_relaxed);
  f.recoveries = impl_->state->recoveries();
  f.connectionsRefused = impl_->state->refusedLogins();
  // The counts of the state's maps, read beside the relays (which only read them too).
  impl_->stateLock.lock(true);
  f.players = impl_->state->sessionCount();
  f.rooms = impl_->state->roomCount();
  f.connectionsOpen = impl_->state->connectionCount();
  impl_->stateLock.unlock();
  return f;
}

}  // namespace room_server
