/*
 * Keeps signed-in operators in a map keyed by random id and drops stale ones without a timer: open
 * sweeps the whole map before it adds an entry, while find tests just the entry asked for. Both
 * apply the same two limits.
 */
#include "console/console_sessions.h"

#include <algorithm>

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
  // Runs after the sweep, so a live session is pushed out only when expired ones left no room.
  // Oldest means earliest sign-in, not longest idle.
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
  // Only the idle limit moves; signedInMs stays, so steady use cannot outlast lifetimeMs.
  s.lastSeenMs = now;
  return s;
}

void ConsoleSessions::close(std::string_view id) {
  sessions_.erase(std::string(id));
}

}  // namespace cloud_server
