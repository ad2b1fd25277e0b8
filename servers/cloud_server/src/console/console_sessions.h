// The operators signed in to the console, in memory (a restart signs everyone
// out): a session id (256 random bits, the cookie's value) names the operator,
// the role and the session's CSRF token. A session ends after idleMs without
// a request or lifetimeMs after sign-in, whichever comes first. Each
// instance's console has sessions of its own: an operator signs in to the
// console of the instance at hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cloud_server/operator_store.h"
#include "platform/core/clock.h"

namespace cloud_server {

struct ConsoleSession {
  std::string operatorName;
  OperatorRole role = OperatorRole::Viewer;
  std::string csrfToken;  // carried by every form that changes something
  double signedInMs = 0;
  double lastSeenMs = 0;
};

struct ConsoleSessionOptions {
  double idleMs = 30 * 60'000;
  double lifetimeMs = 8 * 3'600'000;
  std::size_t maxSessions = 1'024;  // the oldest goes first beyond this
};

class ConsoleSessions {
 public:
  ConsoleSessions(const platform::Clock& clock, ConsoleSessionOptions options = {});

  // A new session's id.
  std::string open(const std::string& operatorName, OperatorRole role);
  // The live session of that id (its last use moved to now); absent for an
  // unknown or expired one.
  std::optional<ConsoleSession> find(std::string_view id);
  void close(std::string_view id);
  // Seconds a session cookie may live (its lifetime).
  long cookieSeconds() const { return static_cast<long>(options_.lifetimeMs / 1000); }

 private:
  const platform::Clock& clock_;
  ConsoleSessionOptions options_;
  std::unordered_map<std::string, ConsoleSession> sessions_;
};

}  // namespace cloud_server
