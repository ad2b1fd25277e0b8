// The cloud service's metrics (served as GET /metrics on the console
// listener): requests by route family and fault code, their durations, logins
// and throttles, the password hash queue, connections. Recorded on the event
// thread; read by a scrape on the console's thread.
//
// Label values come from fixed tables: a route family from the path's first
// words, a fault code from the codes of faults.h; anything else is "other",
// so that no request can add a series.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "cloud_server/http_message.h"
#include "server_metrics/metrics_registry.h"

namespace cloud_server {

enum class RouteFamily { Login, User, Custom, Storage, Game, Score, Reward, Push, Other };

// The family of a request path ("/Orvane_API_SERVER/cloud/1.0/user/..." is
// User, ".../1.0/user/authenticateAndCreateSession" Login, the custom-code
// base Custom, ...); Other for anything else.
RouteFamily routeFamilyOf(std::string_view path);
std::string_view routeFamilyName(RouteFamily family);  // "login", "user", ..., "other"

// What a scrape reads from the service as it is now.
struct CloudFigures {
  std::size_t connectionsOpen = 0;
  std::size_t connectionsAccepted = 0;  // since the start
  std::size_t hashesQueued = 0;
  std::size_t hashesRunning = 0;
  std::size_t hashWorkers = 0;
};

class CloudMetrics {
 public:
  // figures is called on the scraping thread: it must read thread-safe values.
  explicit CloudMetrics(std::function<CloudFigures()> figures);

  // One answered request: its path's family, the answer and how long it took.
  void answered(RouteFamily family, const HttpResponse& response, double seconds);
  // An idle connection closed to make room for a new client.
  void connectionEvicted();

  std::string text() const;  // the text exposition of every metric

 private:
  server_metrics::MetricsRegistry registry_;
  server_metrics::CounterTable requests_;
  server_metrics::HistogramTable durations_;
  server_metrics::CounterTable logins_;
  server_metrics::Counter throttles_;
  server_metrics::CounterTable refused_;
  server_metrics::Counter evicted_;
};

}  // namespace cloud_server
