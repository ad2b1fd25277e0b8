/*
 * Checks the conversion of epoch milliseconds to UTC fields, the manual and system clocks, and the
 * seeded random generator.
 */
#include <gtest/gtest.h>

#include "platform/core/clock.h"
#include "platform/core/random.h"

namespace platform {
namespace {

TEST(Clock, CalendarFieldsInUtc) {
  const UtcTime t = utcFromEpochMs(1766246400123);  // 2025-12-20 16:00:00.123 UTC
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 20);
  EXPECT_EQ(t.hour, 16);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.millisecond, 123);
  // A century year is a leap year only when 400 divides it, as it does 2000.
  const UtcTime leap = utcFromEpochMs(951782400000);  // 2000-02-29
  EXPECT_EQ(leap.month, 2);
  EXPECT_EQ(leap.day, 29);
  const UtcTime epoch = utcFromEpochMs(0);
  EXPECT_EQ(epoch.year, 1970);
  EXPECT_EQ(epoch.day, 1);
}

// Sixty steps of 16.67 ms make one second on top of the starting 1000 ms, hence 2. Cutting each
// step to 16 ms would add just 960 ms and leave the clock at 1.
TEST(Clock, ManualClockKeepsFractionsOfMilliseconds) {
  ManualClock clock(1000);
  for (int i = 0; i < 60; ++i) clock.advanceMs(1000.0 / 60.0);
  EXPECT_EQ(clock.wallSeconds(), 2);
  EXPECT_NEAR(clock.monotonicMs(), 1000, 1e-6);
  EXPECT_NEAR(clock.processorSeconds(), 1, 1e-9);
}

TEST(Clock, SystemClockIsPlausible) {
  const auto& clock = SystemClock::instance();
  EXPECT_GT(clock.wallSeconds(), 1'700'000'000);
  EXPECT_GE(clock.processorSeconds(), 0);
  const double before = clock.monotonicMs();
  EXPECT_GE(clock.monotonicMs(), before);
}

// Two generators with one seed must agree draw by draw. With 221 possible values, 2000 draws are
// ample to meet both ends, and the fixed seed keeps the outcome repeatable.
TEST(RandomNumbers, StayInRangeAndRepeatWithASeed) {
  Random a(42), b(42);
  bool sawLow = false, sawHigh = false;
  for (int i = 0; i < 2000; ++i) {
    const int x = a.uniform(60, 280);
    ASSERT_EQ(x, b.uniform(60, 280));
    ASSERT_GE(x, 60);
    ASSERT_LE(x, 280);
    sawLow |= x == 60;
    sawHigh |= x == 280;
  }
  EXPECT_TRUE(sawLow && sawHigh);  // both ends are reachable
}

}  // namespace
}  // namespace platform
