#include "console/console_sessions.h"

#include <algorithm>
#include <cmath>

#include "platform/core/crypto.h"

namespace cloud_server {

ConsoleSessions::ConsoleSessions(const platform::Clock& clock, ConsoleSessionOptions options)
    : clock_(clock), options_(options) {}

std::string ConsoleSessions::open(const std::string& operatorName, OperatorRole role) {
  const double now = clock_.monotonicMs();
  std::erase_if(sessions_, [&](const auto& entry) {
    const ConsoleSession& s = entry.second;
    return now - s.lastSeenMs > options_.idleMs || now - s.signedInMs > options_.lifetimeMs;
  });
  if (sessions_.size() >= options_.maxSessions) {
    auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](auto& a, auto& b) {
      return a.second.signedInMs < b.second.signedInMs;
    });
    sessions_.erase(oldest);
  }
  std::string id = platform::hexEncode(platform::randomBytes(32));
  sessions_[id] =
      ConsoleSession{operatorName, role, platform::hexEncode(platform::randomBytes(32)), now, now};
  return id;
}

std::optional<ConsoleSession> ConsoleSessions::find(std::string_view id) {
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return std::nullopt;
  const double now = clock_.monotonicMs();
  ConsoleSession& s = it->second;
  if (now - s.lastSeenMs > options_.idleMs || now - s.signedInMs > options_.lifetimeMs) {
    sessions_.erase(it);
    return std::nullopt;
  }
  s.lastSeenMs = now;
  return s;
}

void ConsoleSessions::close(std::string_view id) {
  sessions_.erase(std::string(id));
}

SignInThrottle::SignInThrottle(const platform::Clock& clock, LoginThrottleOptions options)
    : clock_(clock), options_(options) {}

int SignInThrottle::waitSeconds(const std::string& name) {
  auto it = failures_.find(name);
  if (it == failures_.end()) return 0;
  const double now = clock_.monotonicMs();
  if (now < it->second.waitUntilMs) {
    return std::max(1, static_cast<int>(std::ceil((it->second.waitUntilMs - now) / 1000)));
  }
  if (now - it->second.lastMs > options_.forgetAfterMs) failures_.erase(it);
  return 0;
}

void SignInThrottle::failed(const std::string& name) {
  const double now = clock_.monotonicMs();
  if (!failures_.count(name) && failures_.size() >= options_.maxTrackedAccounts) {
    // The stalest name goes, so a flood of made-up names cannot grow the table.
    auto stalest = std::min_element(failures_.begin(), failures_.end(), [](auto& a, auto& b) {
      return a.second.lastMs < b.second.lastMs;
    });
    failures_.erase(stalest);
  }
  Failures& f = failures_[name];
  ++f.count;
  f.lastMs = now;
  if (f.count >= options_.freeFailures) {
    const int doublings = std::min(f.count - options_.freeFailures, 30);
    f.waitUntilMs =
        now + std::min(options_.maxDelayMs, options_.firstDelayMs * std::ldexp(1.0, doublings));
  }
}

void SignInThrottle::succeeded(const std::string& name) {
  failures_.erase(name);
}

}  // namespace cloud_server
