// The room server's metrics in the Prometheus text format, made at each
// scrape from the server's figures (MetricFigures): levels as gauges, running
// totals as counters, and each loop's busy share since the scrape before.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "room_server/metric_figures.h"
#include "server_metrics/metrics_registry.h"

namespace room_server::detail {

class RoomMetrics {
 public:
  RoomMetrics(std::size_t loops, std::function<MetricFigures()> figures);
  const server_metrics::MetricsRegistry& registry() const { return registry_; }

 private:
  void refresh();

  std::function<MetricFigures()> figures_;
  server_metrics::MetricsRegistry registry_;
  server_metrics::Gauge players_, rooms_, connectionsOpen_, queuedBytes_;
  server_metrics::Counter accepted_, refused_, acceptPauses_, relays_, recoveries_, dropped_,
      slowReaderDrops_;
  server_metrics::CounterTable busySeconds_;
  server_metrics::GaugeTable busyRatio_;
  std::size_t loops_;
  std::vector<std::uint64_t> lastBusyNs_;
  std::chrono::steady_clock::time_point lastScrape_;
};

}  // namespace room_server::detail
