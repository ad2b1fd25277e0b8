// The registry's text: the exact text of a small registry (so that a change in
// how the library writes shows), label tables that fold the unknown into their
// last value, counters raised from running totals, and numbers with a '.'
// whatever the program's locale.
#include <gtest/gtest.h>

#include <locale>
#include <thread>

#include "server_metrics/exposition_reader.h"
#include "server_metrics/metrics_registry.h"

namespace server_metrics {
namespace {

TEST(MetricsRegistry, WritesTheTextFormat) {
  MetricsRegistry registry;
  Counter requests = registry.counter("t_requests_total", "Requests");
  Gauge open = registry.gauge("t_open", "Open now");
  // The bounds 0.1 and 1 give two buckets, and the text adds +Inf as a third.
  Histogram took = registry.histogram("t_took_seconds", "Time taken", {0.1, 1});
  requests.add();
  requests.add(2);
  requests.add(-5);  // ignored: a counter never goes down
  open.set(1.5);
  took.observe(0.05);
  took.observe(2);
  // Buckets are cumulative: 0.05 lies under both bounds and 2 above both, hence 1, 1 and 2, with
  // +Inf equal to the count and a sum of 2.05. The comparison also fixes the order: families as
  // registered, not alphabetically, and count and sum ahead of the buckets.
  EXPECT_EQ(registry.text(),
            "# HELP t_requests_total Requests\n"
            "# TYPE t_requests_total counter\n"
            "t_requests_total 3\n"
            "# HELP t_open Open now\n"
            "# TYPE t_open gauge\n"
            "t_open 1.5\n"
            "# HELP t_took_seconds Time taken\n"
            "# TYPE t_took_seconds histogram\n"
            "t_took_seconds_count 2\n"
            "t_took_seconds_sum 2.05\n"
            "t_took_seconds_bucket{le=\"0.1\"} 1\n"
            "t_took_seconds_bucket{le=\"1\"} 1\n"
            "t_took_seconds_bucket{le=\"+Inf\"} 2\n");
}

TEST(MetricsRegistry, TablesFoldUnknownValuesIntoTheirLast) {
  MetricsRegistry registry;
  const LabelTable route{"route", {"user", "push", "other"}};
  EXPECT_EQ(route.indexOf("push"), 1u);
  EXPECT_EQ(route.indexOf("<script>"), 2u);
  EXPECT_EQ(route.indexOf(""), 2u);
  CounterTable table = registry.counterTable("t_total", "Counted", {route, {"kind", {"a", "b"}}});
  table.at({0, 1}).add();
  // "made-up" is not in the table, so indexOf() gives 2 and this counts as route "other", kind
  // "a".
  table.at({route.indexOf("made-up"), 0}).add();
  table.at({99, 99}).add();  // past both tables: their last values
  auto read = readExposition(registry.text());
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->value("t_total", {{"route", "user"}, {"kind", "b"}}), 1);
  EXPECT_EQ(read->value("t_total", {{"route", "other"}, {"kind", "a"}}), 1);
  EXPECT_EQ(read->value("t_total", {{"route", "other"}, {"kind", "b"}}), 1);
  // Three routes times two kinds allow six series; the three never touched are not written.
  EXPECT_EQ(read->series("t_total").size(), 3u);  // only the combinations used
}

TEST(MetricsRegistry, RefreshesBeforeEachScrape) {
  MetricsRegistry registry;
  Counter accepted = registry.counter("t_accepted_total", "Accepted");
  Gauge open = registry.gauge("t_open", "Open");
  double total = 0, now = 0;
  // The callback captures by reference, so total and now must outlive each text() call, and a
  // change to them shows at the next one.
  registry.beforeScrape([&] {
    accepted.raiseTo(total);
    open.set(now);
  });
  total = 5, now = 3;
  EXPECT_NE(registry.text().find("t_accepted_total 5\n"), std::string::npos);
  total = 4, now = 1;  // a running total that was reset does not lower the counter
  // Kept in a variable because each call to text() runs the callback again; both checks then look
  // at the same scrape.
  const std::string text = registry.text();
  EXPECT_NE(text.find("t_accepted_total 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("t_open 1\n"), std::string::npos) << text;
}

TEST(MetricsRegistry, CountsFromManyThreads) {
  MetricsRegistry registry;
  CounterTable table = registry.counterTable("t_total", "Counted", {{"n", {"a", "b", "other"}}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Starting at t spreads the threads over different series at first, yet they all share the
      // same three, and the remainder stays within 0 to 2. A lost update would leave the sum below
      // 4 x 10,000.
      for (int i = 0; i < 10'000; ++i) table.at({static_cast<std::size_t>((i + t) % 3)}).add();
    });
  }
  // Joined before the text is taken, so that all additions are in it.
  for (auto& thread : threads) thread.join();
  auto read = readExposition(registry.text());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->sum("t_total"), 40'000);
}

TEST(MetricsRegistry, IgnoresTheLocale) {
  std::locale comma;
  try {
    // The constructor throws when the system lacks this locale; the test is then skipped, since it
    // could prove nothing.
    comma = std::locale("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  MetricsRegistry registry;
  registry.gauge("t_share", "A share").set(0.25);
  registry.counter("t_big_total", "Many").add(1234567);
  // The global locale belongs to the whole process, so it is put back straight after text() and
  // before the checks. Under this one a stream could write 0,25 or group digits as 1.234.567,
  // which the two searches would miss.
  const std::locale previous = std::locale::global(comma);
  const std::string text = registry.text();
  std::locale::global(previous);
  EXPECT_NE(text.find("t_share 0.25\n"), std::string::npos) << text;
  EXPECT_NE(text.find("t_big_total 1234567\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace server_metrics
