/*
 * Slows down password guessing by making a name wait longer after each failed login. A login asks
 * check first, then reports failed or succeeded; the failures live in the UserStore under scope
 * and name, so instances sharing a store and scope share them.
 */
#include "cloud_server/login_throttle.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/core/config_check.h"

namespace cloud_server {
namespace {

// Each instance sweeps the forgotten failures of every name after this many
// failures of its own, so a flood of made-up names cannot grow the table
// beyond what arrives within forgetAfterMs.
constexpr unsigned kFailuresPerSweep = 64;

// Midnight of the date plus the time of day: 1970-01-02 00:01:00.005 gives 86400000 + 60000 + 5 =
// 86460005. The 60LL keeps the sum in 64 bits.
std::int64_t epochMs(const platform::UtcTime& t) {
  using namespace std::chrono;
  const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} /
                     std::chrono::day{static_cast<unsigned>(t.day)}};
  return duration_cast<milliseconds>(day.time_since_epoch()).count() +
         ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.millisecond;
}

}  // namespace

platform::Result<void> LoginThrottleOptions::validate() const {
  return platform::ConfigCheck()
      .atLeast("freeFailures", freeFailures, 0)
      .atLeast("firstDelayMs", firstDelayMs, 0.0)
      .atLeast("maxDelayMs", maxDelayMs, firstDelayMs)
      .positive("forgetAfterMs", forgetAfterMs)
      .positive("maxPendingPerAccount", maxPendingPerAccount)
      .result();
}

LoginThrottle::LoginThrottle(UserStore& store, const platform::Clock& clock,
                             LoginThrottleOptions options, std::string_view scope)
    : store_(store), clock_(clock), options_(options), scope_(scope) {}

std::int64_t LoginThrottle::nowMs() const {
  return epochMs(clock_.utcNow());
}

// Both tests are needed: a wait longer than forgetAfterMs must still run to its end.
bool LoginThrottle::forgotten(const LoginFailures& kept, std::int64_t now) const {
  return now >= kept.waitUntilMs &&
         static_cast<double>(now - kept.lastFailureMs) > options_.forgetAfterMs;
}

LoginThrottle::Verdict LoginThrottle::check(const std::string& name) {
  auto kept = store_.loginFailures(scope_, name);
  const std::int64_t now = nowMs();
  if (!kept || kept->count == 0 || forgotten(*kept, now)) return {};
  if (now < kept->waitUntilMs) {
    // Rounded up so the caller is not told to return too early: 1500 ms left gives 2 seconds, 1 ms
    // gives 1.
    const double left = static_cast<double>(kept->waitUntilMs - now);
    return {std::max(1, static_cast<int>(std::ceil(left / 1000))), true};
  }
  return {0, true};
}

void LoginThrottle::failed(const std::string& name) {
  const std::int64_t now = nowMs();
  store_.changeLoginFailures(scope_, name, [&](const std::optional<LoginFailures>& kept) {
    LoginFailures next = kept && !forgotten(*kept, now) ? *kept : LoginFailures{};
    ++next.count;
    next.lastFailureMs = now;
    if (next.count >= options_.freeFailures) {
      // With freeFailures 3 and firstDelayMs 1000, the third failure waits 1000 ms, the fourth
      // 2000 and the fifth 4000, up to maxDelayMs. The cap of 30 bounds the factor however high
      // the count goes.
      const auto doublings =
          static_cast<int>(std::min<std::int64_t>(next.count - options_.freeFailures, 30));
      const double wait =
          std::min(options_.maxDelayMs, options_.firstDelayMs * std::ldexp(1.0, doublings));
      next.waitUntilMs = now + static_cast<std::int64_t>(std::ceil(wait));
    }
    return next;
  });
  if (++failuresSinceSweep_ >= kFailuresPerSweep) {
    failuresSinceSweep_ = 0;
    // Passes the two times that forgotten compares against.
    store_.forgetStaleLoginFailures(now - static_cast<std::int64_t>(options_.forgetAfterMs), now);
  }
}

void LoginThrottle::succeeded(const std::string& name) {
  store_.forgetLoginFailures(scope_, name);
}

}  // namespace cloud_server
