// A server's metrics, written in the Prometheus text format on a scrape.
//
//   MetricsRegistry registry;
//   Counter refused = registry.counter("orvane_requests_refused_total", "Requests refused");
//   CounterTable requests = registry.counterTable("orvane_requests_total", "Requests answered",
//                                                 {{"route", {"user", "push", "other"}}});
//   requests.at({routeIndex}).add();
//   std::string text = registry.text();
//
// Label values come from fixed tables, so that no user input can grow the set
// of series: a table's last value is where anything unknown is counted (see
// LabelTable::indexOf). Every operation is safe from any thread; a counter's
// add is one atomic update.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
}  // namespace prometheus

namespace server_metrics {

template <typename Metric>
class Table;

// A value that only goes up (named "..._total").
class Counter {
 public:
  Counter() = default;          // counts nothing
  void add(double amount = 1);  // negative amounts are ignored
  // Raises the counter to total when total is higher: a running total kept
  // elsewhere, read at a scrape.
  void raiseTo(double total);
  double value() const;

 private:
  friend class MetricsRegistry;
  template <typename>
  friend class Table;
  explicit Counter(prometheus::Counter* counter) : counter_(counter) {}
  prometheus::Counter* counter_ = nullptr;
};

// A value that goes up and down.
class Gauge {
 public:
  Gauge() = default;
  void set(double value);
  double value() const;

 private:
  friend class MetricsRegistry;
  template <typename>
  friend class Table;
  explicit Gauge(prometheus::Gauge* gauge) : gauge_(gauge) {}
  prometheus::Gauge* gauge_ = nullptr;
};

// Observations counted into buckets (each bucket's upper bound in the unit of
// the metric's name, e.g. seconds), with their sum and count.
class Histogram {
 public:
  Histogram() = default;
  void observe(double value);

 private:
  friend class MetricsRegistry;
  template <typename>
  friend class Table;
  explicit Histogram(prometheus::Histogram* histogram) : histogram_(histogram) {}
  prometheus::Histogram* histogram_ = nullptr;
};

// A label's name and the values it may take; the last is where an unknown
// value is counted ("other").
struct LabelTable {
  std::string name;
  std::vector<std::string> values;
  // The index of value, or of the last value when value is not in the table.
  std::size_t indexOf(std::string_view value) const;
};

// The series of one metric over the combinations of its labels' values, made
// on first use (a combination never used is not written).
class MetricTables;
template <typename Metric>
class Table {
 public:
  // The series of one value index per label, in the order of the labels; an
  // index past a label's table is taken as its last value.
  Metric at(std::initializer_list<std::size_t> indexes);

 private:
  friend class MetricsRegistry;
  Table(std::shared_ptr<MetricTables> tables, void* entry)
      : tables_(std::move(tables)), entry_(entry) {}
  std::shared_ptr<MetricTables> tables_;  // keeps the entry alive
  void* entry_ = nullptr;                 // the table's MetricTables::Entry
};
using CounterTable = Table<Counter>;
using GaugeTable = Table<Gauge>;
using HistogramTable = Table<Histogram>;

// Bucket bounds for durations in seconds, 0.5 ms to 10 s.
std::vector<double> latencyBucketsSeconds();

class MetricsRegistry {
 public:
  MetricsRegistry();
  ~MetricsRegistry();
  MetricsRegistry(const MetricsRegistry&) = delete;
  MetricsRegistry& operator=(const MetricsRegistry&) = delete;

  // Names follow the Prometheus rules ([a-zA-Z_:][a-zA-Z0-9_:]*, counters end
  // in "_total"); a name used twice is a bug.
  Counter counter(const std::string& name, const std::string& help);
  Gauge gauge(const std::string& name, const std::string& help);
  Histogram histogram(const std::string& name, const std::string& help,
                      const std::vector<double>& bucketBounds);
  CounterTable counterTable(const std::string& name, const std::string& help,
                            std::vector<LabelTable> labels);
  GaugeTable gaugeTable(const std::string& name, const std::string& help,
                        std::vector<LabelTable> labels);
  HistogramTable histogramTable(const std::string& name, const std::string& help,
                                std::vector<LabelTable> labels,
                                const std::vector<double>& bucketBounds);

  // Runs before every scrape, on the scraping thread: sets the gauges and
  // raises the counters that are read from elsewhere.
  void beforeScrape(std::function<void()> refresh);

  // Every metric in the text exposition format (version 0.0.4), numbers with a
  // '.' whatever the locale.
  std::string text() const;

  // The content type of text().
  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<MetricTables> tables_;
};

}  // namespace server_metrics
