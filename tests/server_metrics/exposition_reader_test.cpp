// The text format reader: documents that must read, and lines that must not,
// each with the reason it names.
#include <gtest/gtest.h>

#include <cmath>

#include "server_metrics/exposition_reader.h"

namespace server_metrics {
namespace {

TEST(ExpositionReader, ReadsFamiliesSamplesAndEscapes) {
  // The compiler removes one level of escapes: four backslashes here reach the reader as two,
  // which it turns into one, and "\\n" reaches it as a backslash and an n, which it turns into a
  // line break.
  const std::string text =
      "# HELP http_requests_total Requests\\\\answered\\nby route\n"
      "# TYPE http_requests_total counter\n"
      "http_requests_total{route=\"user\",fault=\"none\"} 12\n"
      "http_requests_total{route=\"a\\\"b\\\\c\\nd\",} 3 1700000000000\n"
      "\n"
      "# a comment of no kind\n"
      "# TYPE latency_seconds histogram\n"
      "latency_seconds_bucket{le=\"0.5\"} 1\n"
      "latency_seconds_bucket{le=\"+Inf\"} 2\n"
      "latency_seconds_sum 1.25e-01\n"
      "latency_seconds_count 2\n"
      "# TYPE open gauge\n"
      "open -Inf\n"
      "untyped_thing NaN\n";
  auto read = readExposition(text);
  ASSERT_TRUE(read.ok()) << read.error().message;
  const Exposition& e = read.value();
  EXPECT_EQ(e.types.at("http_requests_total"), "counter");
  EXPECT_EQ(e.helps.at("http_requests_total"), "Requests\\answered\nby route");
  // The labels are asked for in another order than the text has them, so the lookup must not
  // depend on order.
  EXPECT_EQ(e.value("http_requests_total", {{"fault", "none"}, {"route", "user"}}), 12);
  // This sample's line has a trailing comma in its labels and a time stamp after the value; both
  // are accepted and the value is still 3.
  EXPECT_EQ(e.value("http_requests_total", {{"route", "a\"b\\c\nd"}}), 3);
  // 12 + 3 over the two series of the family.
  EXPECT_EQ(e.sum("http_requests_total"), 15);
  // 0.125 is a power of two, so comparing for equality is exact.
  EXPECT_EQ(e.value("latency_seconds_sum"), 0.125);
  EXPECT_EQ(e.value("latency_seconds_bucket", {{"le", "+Inf"}}), 2);
  EXPECT_TRUE(std::isinf(*e.value("open")));
  // NaN is unequal even to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(*e.value("untyped_thing")));
  EXPECT_FALSE(e.value("http_requests_total").has_value());  // no series without labels
  EXPECT_TRUE(readExposition("").ok());
}

TEST(ExpositionReader, RefusesEveryBrokenLine) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Each reason is a fragment looked for anywhere in the message. In the "not together" case the
  // label x makes the last sample a new series, so it is the return to family a after b that is
  // refused, not a repeated sample.
  const std::vector<Case> cases = {
      {"a 1", "no newline"},
      {"1a 1\n", "valid metric name"},
      {"a-b 1\n", "not set apart"},
      {"a\n", "not set apart"},
      {"a x\n", "not a number"},
      {"a 1,5\n", "not a number"},
      {"a 1 12.5\n", "time stamp"},
      {"a{b=\"1\" 1\n", "not separated"},
      {"a{b=1} 1\n", "without quotes"},
      {"a{b=\"1} 1\n", "closing quote"},
      {"a{b=\"\\t\"} 1\n", "bad escape"},
      {"a{1b=\"x\"} 1\n", "valid name"},
      {"a{__b=\"x\"} 1\n", "__"},
      {"a{b=\"x\",b=\"y\"} 1\n", "twice"},
      {"a{b:c=\"x\"} 1\n", "'='"},
      {"a 1\na 2\n", "twice"},
      {"# TYPE a counter\n# TYPE a gauge\n", "second TYPE"},
      {"# TYPE a meter\n", "unknown type"},
      {"# TYPE 9a counter\n", "without a metric name"},
      {"# HELP a x\\q\n", "bad escape"},
      {"a 1\n# TYPE a counter\n", "after its samples"},
      {"a 1\nb 1\na{x=\"1\"} 2\n", "not together"},
      {"# TYPE h histogram\nh_bucket 1\n", "without \"le\""},
      {"# TYPE h histogram\nh_bucket{le=\"x\"} 1\n", "not a number"},
      {"# TYPE h histogram\nh_sum{le=\"1\"} 1\n", "outside a histogram bucket"},
      {"# TYPE h histogram\nh 1\n", "without a suffix"},
  };
  for (const Case& c : cases) {
    auto read = readExposition(c.text);
    // Fatal, because the next check reads error(), which needs a failed result.
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error().message.find(c.reason), std::string::npos)
        << c.text << " -> " << read.error().message;
  }
  // The error names the line.
  auto read = readExposition("a 1\nb 2\nc x\n");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message.substr(0, 7), "line 3:");
}

}  // namespace
}  // namespace server_metrics
