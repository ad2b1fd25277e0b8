/*
 * Wraps prometheus-cpp behind small handles, so that callers need none of its headers. The
 * registry owns the families and series; Counter, Gauge and Histogram hold bare pointers into it,
 * and a Table holds one to an entry whose family lies there, so none may be used after the
 * MetricsRegistry is gone. Table::at finds a series in an array of atomic slots and makes it on
 * first use. text() runs the refresh functions first and then writes what the registry collects.
 */
#include "server_metrics/metrics_registry.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <atomic>
#include <cassert>
#include <locale>
#include <mutex>
#include <sstream>
#include <variant>

namespace server_metrics {

void Counter::add(double amount) {
  // A default-made handle has no series and does nothing. NaN fails the comparison and is ignored
  // like a negative amount.
  if (counter_ != nullptr && amount > 0) counter_->Increment(amount);
}
void Counter::raiseTo(double total) {
  if (counter_ == nullptr) return;
  const double now = counter_->Value();
  // Only the difference is added: at 10, raiseTo(15) adds 5 and raiseTo(8) changes nothing.
  if (total > now) counter_->Increment(total - now);
}
double Counter::value() const {
  return counter_ == nullptr ? 0 : counter_->Value();
}

void Gauge::set(double value) {
  if (gauge_ != nullptr) gauge_->Set(value);
}
double Gauge::value() const {
  return gauge_ == nullptr ? 0 : gauge_->Value();
}

void Histogram::observe(double value) {
  if (histogram_ != nullptr) histogram_->Observe(value);
}

std::size_t LabelTable::indexOf(std::string_view value) const {
  // With no values, size() - 1 below would wrap round to a huge index.
  assert(!values.empty() && "a label table needs at least its value for the unknown");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == value) return i;
  }
  return values.size() - 1;
}

std::vector<double> latencyBucketsSeconds() {
  // Kept in ascending order, as prometheus::Histogram needs; an observation above 10 falls into
  // the +Inf bucket it adds itself.
  return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// The tables' families and the series made so far: a series is made once (the
// family's own lock), then found in its slot without a lock or an allocation.
class MetricTables {
 public:
  using Family =
      std::variant<prometheus::Family<prometheus::Counter>*, prometheus::Family<prometheus::Gauge>*,
                   prometheus::Family<prometheus::Histogram>*>;
  // Unchanged after add() except for the slots, which are atomic, so series() can read it without
  // the mutex.
  struct Entry {
    // The order of the variant's types is what std::get<0>, <1> and <2> in series() rely on.
    Family family;
    std::vector<LabelTable> labels;
    // Read for histograms only; the other tables pass an empty list.
    std::vector<double> buckets;
    // One per combination of label values, null until its series is made. The pointer's real type
    // follows from the table's Metric.
    std::unique_ptr<std::atomic<void*>[]> slots;
  };

  // A new table's entry; it lives as long as the tables.
  Entry* add(Family family, std::vector<LabelTable> labels, std::vector<double> buckets) {
    // The product of the tables' sizes: labels with 3 and 4 values need 12 slots, and no labels at
    // all need 1.
    std::size_t slots = 1;
    for (const LabelTable& label : labels) {
      assert(!label.values.empty() && "a label table needs at least its value for the unknown");
      slots *= label.values.size();
    }
    auto entry = std::make_unique<Entry>();
    entry->family = family;
    entry->labels = std::move(labels);
    entry->buckets = std::move(buckets);
    entry->slots = std::make_unique<std::atomic<void*>[]>(slots);
    for (std::size_t i = 0; i < slots; ++i) entry->slots[i].store(nullptr);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    return entries_.back().get();
  }

  template <typename Metric>
  static void* series(Entry& entry, std::initializer_list<std::size_t> indexes) {
    // A shorter list would be read past its end in the loop below.
    assert(indexes.size() == entry.labels.size() && "one value index per label");
    std::size_t slot = 0;
    auto index = indexes.begin();
    for (const LabelTable& label : entry.labels) {
      // Numbers the combinations like the digits of a number. For sizes 3 and 4, indexes {2, 1}
      // give 2, then 2 * 4 + 1 = 9. An index too large is cut to the last value first, so it
      // cannot reach another combination's slot.
      slot = slot * label.values.size() + std::min(*index++, label.values.size() - 1);
    }
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // series behind it.
    void* made = entry.slots[slot].load(std::memory_order_acquire);
    if (made != nullptr) return made;
    prometheus::Labels labels;
    index = indexes.begin();
    for (const LabelTable& label : entry.labels) {
      labels.emplace(label.name, label.values[std::min(*index++, label.values.size() - 1)]);
    }
    // Two threads may both get here: Add gives both the same series.
    if constexpr (std::is_same_v<Metric, Counter>) {
      made = &std::get<0>(entry.family)->Add(labels);
    } else if constexpr (std::is_same_v<Metric, Gauge>) {
      made = &std::get<1>(entry.family)->Add(labels);
    } else {
      made = &std::get<2>(entry.family)->Add(labels, entry.buckets);
    }
    entry.slots[slot].store(made, std::memory_order_release);
    return made;
  }

 private:
  // Guards entries_ while tables are added; lookups do not take it.
  std::mutex mutex_;
  // Held by pointer so that an Entry keeps its address when the vector grows, as each Table stores
  // that address.
  std::vector<std::unique_ptr<Entry>> entries_;
};

template <typename Metric>
Metric Table<Metric>::at(std::initializer_list<std::size_t> indexes) {
  // The casts here and below hold because the registry's table functions pair each Table type with
  // a family of the same metric.
  void* series = MetricTables::series<Metric>(*static_cast<MetricTables::Entry*>(entry_), indexes);
  if constexpr (std::is_same_v<Metric, Counter>) {
    return Counter(static_cast<prometheus::Counter*>(series));
  } else if constexpr (std::is_same_v<Metric, Gauge>) {
    return Gauge(static_cast<prometheus::Gauge*>(series));
  } else {
    return Histogram(static_cast<prometheus::Histogram*>(series));
  }
}
// at() is defined in this source file, so other files can link only to the instances made here. A
// further metric type needs a line here and branches of its own, as the last else takes it for a
// histogram.
template class Table<Counter>;
template class Table<Gauge>;
template class Table<Histogram>;

struct MetricsRegistry::Impl {
  // Throw turns a second registration of a name into an exception, where Merge could hand back the
  // first family.
  prometheus::Registry registry{prometheus::Registry::InsertBehavior::Throw};
  std::mutex refreshMutex;  // one scrape's refresh at a time
  std::vector<std::function<void()>> refreshes;
};

MetricsRegistry::MetricsRegistry()
    : impl_(std::make_unique<Impl>()), tables_(std::make_shared<MetricTables>()) {}
MetricsRegistry::~MetricsRegistry() = default;

Counter MetricsRegistry::counter(const std::string& name, const std::string& help) {
  // Add({}) makes the one series without labels at once, so it is written as 0 before its first
  // use, unlike a table's series.
  return Counter(
      &prometheus::BuildCounter().Name(name).Help(help).Register(impl_->registry).Add({}));
}

Gauge MetricsRegistry::gauge(const std::string& name, const std::string& help) {
  return Gauge(&prometheus::BuildGauge().Name(name).Help(help).Register(impl_->registry).Add({}));
}

Histogram MetricsRegistry::histogram(const std::string& name, const std::string& help,
                                     const std::vector<double>& bucketBounds) {
  return Histogram(&prometheus::BuildHistogram()
                        .Name(name)
                        .Help(help)
                        .Register(impl_->registry)
                        .Add({}, bucketBounds));
}

CounterTable MetricsRegistry::counterTable(const std::string& name, const std::string& help,
                                           std::vector<LabelTable> labels) {
  auto& family = prometheus::BuildCounter().Name(name).Help(help).Register(impl_->registry);
  return CounterTable(tables_, tables_->add(&family, std::move(labels), {}));
}

GaugeTable MetricsRegistry::gaugeTable(const std::string& name, const std::string& help,
                                       std::vector<LabelTable> labels) {
  auto& family = prometheus::BuildGauge().Name(name).Help(help).Register(impl_->registry);
  return GaugeTable(tables_, tables_->add(&family, std::move(labels), {}));
}

HistogramTable MetricsRegistry::histogramTable(const std::string& name, const std::string& help,
                                               std::vector<LabelTable> labels,
                                               const std::vector<double>& bucketBounds) {
  auto& family = prometheus::BuildHistogram().Name(name).Help(help).Register(impl_->registry);
  return HistogramTable(tables_, tables_->add(&family, std::move(labels), bucketBounds));
}

void MetricsRegistry::beforeScrape(std::function<void()> refresh) {
  // Shares the mutex with text(), so adding waits for a running refresh, and a refresh function
  // must call neither this nor text(): the mutex is not recursive.
  std::lock_guard lock(impl_->refreshMutex);
  impl_->refreshes.push_back(std::move(refresh));
}

std::string MetricsRegistry::text() const {
  {
    // Keeps the refreshes of two scrapes apart. Otherwise both could read a counter at 10, raise
    // it to 15 and add 5 twice. It is released before the metrics are collected and written.
    std::lock_guard lock(impl_->refreshMutex);
    for (const auto& refresh : impl_->refreshes) refresh();
  }
  std::ostringstream out;
  out.imbue(std::locale::classic());  // a locale with a decimal comma must not reach the numbers
  prometheus::TextSerializer().Serialize(out, impl_->registry.Collect());
  return std::move(out).str();
}

}  // namespace server_metrics
