// Password checks throttled per name, by a count that every instance on one
// database shares (UserStore's login failures): the players' logins and
// password changes under the scope "player", the console's operator sign-ins
// under "operator", each name counted apart from the other scope's.
//
// Global, in the database: the wrong passwords in a row, the wait they
// impose and their forgetting. These are what an attacker spreading guesses
// over more instances would otherwise multiply, so one instance or ten
// refuse at the same count. Per instance (CloudApi): the checks of one name
// running at once (maxPendingPerAccount) and the hash queue, which guard
// that instance's hash workers (the hashing is what adding instances
// scales), and the record of each connection.
//
// Times are the service clock's wall time, so instances on several machines
// need their clocks in step (NTP); a skew of a second shifts a wait by as much.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cloud_server/user_store.h"
#include "platform/core/clock.h"
#include "platform/core/result.h"

namespace cloud_server {

// Per account name, known or not, so that the answers tell no name apart.
// After `freeFailures` wrong passwords in a row, each further one doubles
// the wait before the name's next check, up to `maxDelayMs`; an attempt
// within the wait, or beyond `maxPendingPerAccount` checks of this instance
// at once, is refused at once without a hash (429, 1602). The wait ends by
// itself; a right password, a password reset or `forgetAfterMs` without a
// failure clears the count.
struct LoginThrottleOptions {
  int freeFailures = 5;                // wrong passwords in a row before any wait
  double firstDelayMs = 1'000;         // the wait after the last free failure
  double maxDelayMs = 60'000;          // the longest wait
  double forgetAfterMs = 15 * 60'000;  // failures this old are forgotten
  int maxPendingPerAccount = 2;  // checks of one account at once (two: a double tap on "login")
  platform::Result<void> validate() const;  // every value out of its range, named
};

inline constexpr std::string_view kPlayerLogins = "player";
inline constexpr std::string_view kOperatorSignIns = "operator";

class LoginThrottle {
 public:
  // store must outlive the throttle and be used on the same thread.
  LoginThrottle(UserStore& store, const platform::Clock& clock, LoginThrottleOptions options,
                std::string_view scope);

  struct Verdict {
    int waitSeconds = 0;   // before name may try a password again; 0: now
    bool failing = false;  // its last passwords were wrong
  };
  Verdict check(const std::string& name);
  void failed(const std::string& name);
  // The right password, or a new one from a reset: the count starts again.
  void succeeded(const std::string& name);

  const LoginThrottleOptions& options() const { return options_; }

 private:
  std::int64_t nowMs() const;
  // Failures left alone longer than forgetAfterMs, and not waited out yet, no longer count.
  bool forgotten(const LoginFailures& kept, std::int64_t now) const;

  UserStore& store_;
  const platform::Clock& clock_;
  LoginThrottleOptions options_;
  std::string scope_;
  unsigned failuresSinceSweep_ = 0;
};

}  // namespace cloud_server
