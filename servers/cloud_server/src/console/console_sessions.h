// The operators signed in to the console, in memory (a restart signs everyone
// out): a session id (256 random bits, the cookie's value) names the operator,
// the role and the session's CSRF token. A session ends after idleMs without
// a request or lifetimeMs after sign-in, whichever comes first. The
// throttle of failed sign-ins per operator name is here too: the same rule as
// the players' logins (LoginThrottleOptions), kept apart from theirs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cloud_server/cloud_api.h"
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

class SignInThrottle {
 public:
  SignInThrottle(const platform::Clock& clock, LoginThrottleOptions options = {});
  // Seconds to wait before the name may try again; 0 when it may now.
  int waitSeconds(const std::string& name);
  void failed(const std::string& name);
  void succeeded(const std::string& name);

 private:
  struct Failures {
    int count = 0;
    double lastMs = 0;
    double waitUntilMs = 0;
  };
  const platform::Clock& clock_;
  LoginThrottleOptions options_;
  std::unordered_map<std::string, Failures> failures_;
};

}  // namespace cloud_server
