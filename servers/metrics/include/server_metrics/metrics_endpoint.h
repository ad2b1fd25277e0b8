// GET /metrics over HTTP/1.x on a port of its own, served by one thread of its
// own: for a server whose own loops speak another protocol (the room server),
// so that a scrape never waits on them nor they on it. Each connection sends
// one request and gets one answer ("Connection: close"); at most
// maxConnections at once, each closed when its request is not whole after
// requestTimeoutMs or passes maxRequestBytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/core/result.h"
#include "server_metrics/metrics_registry.h"

namespace server_metrics {

struct MetricsEndpointOptions {
  std::string host = "127.0.0.1";  // address to bind
  int port = 0;                    // 0: any free port
  std::size_t maxConnections = 16;
  std::size_t maxRequestBytes = 8 * 1024;  // request line and headers
  int requestTimeoutMs = 5'000;
};

class MetricsEndpoint {
 public:
  // Binds and starts serving registry, which must outlive the endpoint.
  static platform::Result<std::unique_ptr<MetricsEndpoint>> start(const MetricsRegistry& registry,
                                                                  MetricsEndpointOptions options);
  ~MetricsEndpoint();  // stop()
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  void stop();  // closes every connection and joins the thread; idempotent
  int port() const;

 private:
  struct Impl;
  explicit MetricsEndpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace server_metrics
