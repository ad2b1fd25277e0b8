/*
 * Reads time from the system, or from values that a caller moves by hand, and turns epoch
 * milliseconds into calendar fields. Both clocks pass their UTC readings through utcFromEpochMs,
 * so real and manual time break down alike. Wall time can jump when the system's clock is set;
 * monotonicMs comes from steady_clock and never goes back, so intervals belong to it.
 */
#include "platform/core/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace platform {

std::int64_t SystemClock::wallSeconds() const {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::processorSeconds() const {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

UtcTime SystemClock::utcNow() const {
  using namespace std::chrono;
  return utcFromEpochMs(
      duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

double SystemClock::monotonicMs() const {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

UtcTime ManualClock::utcNow() const {
  return utcFromEpochMs(wallMs_);
}

void ManualClock::advanceMs(double ms) {
  monotonicMs_ += ms;
  processorSeconds_ += ms / 1000.0;
  // Keep fractions of a millisecond so that 60 frames of 16.67 ms make a second.
  wallRemainderMs_ += ms;
  // From a remainder of 0, two steps of 16.67 ms add 16 (0.67 left), then 17 (17.34, 0.34 left).
  const double whole = std::floor(wallRemainderMs_);
  wallMs_ += static_cast<std::int64_t>(whole);
  wallRemainderMs_ -= whole;
}

UtcTime utcFromEpochMs(std::int64_t ms) {
  using namespace std::chrono;
  const sys_time<milliseconds> time{milliseconds(ms)};
  // floor goes to the earlier day, so times before 1970 keep a clock part of zero or more: -1 ms
  // is 1969-12-31 23:59:59.999.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  UtcTime out;
  out.year = static_cast<int>(date.year());
  out.month = static_cast<int>(static_cast<unsigned>(date.month()));
  out.day = static_cast<int>(static_cast<unsigned>(date.day()));
  out.hour = static_cast<int>(clock.hours().count());
  out.minute = static_cast<int>(clock.minutes().count());
  out.second = static_cast<int>(clock.seconds().count());
  out.millisecond = static_cast<int>(clock.subseconds().count());
  return out;
}

}  // namespace platform
