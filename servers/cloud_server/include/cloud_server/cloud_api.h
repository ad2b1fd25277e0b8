// The operations of the local cloud service behind HTTP: routing, the signature
// and time-stamp check, the user service's operations over the store, and the
// custom-code handlers. Runs on one event thread; password hashes go to the
// hasher pool (queued by account, the accounts served in turn) and their
// results come back through `post`, so handle() never waits on a hash.
// Password checks are throttled per account name, by a count every instance
// on the database shares (login_throttle.h).
//
// Base paths (the client's base URL and custom-code URL end in these):
//   kCloudBasePath      "/Orvane_API_SERVER/cloud/"      then "1.0/user...", "1.0/session"
//   kCustomCodeBasePath "/Orvane_API_SERVER/customcode/" then "1.0/run/java/{name}"
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cloud_server/data_service.h"
#include "cloud_server/faults.h"
#include "cloud_server/http_message.h"
#include "cloud_server/login_throttle.h"
#include "cloud_server/password_hasher.h"
#include "cloud_server/sender.h"
#include "cloud_server/signature.h"
#include "cloud_server/user_store.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/core/result.h"

namespace cloud_server {

inline constexpr std::string_view kCloudBasePath = "/Orvane_API_SERVER/cloud/";
inline constexpr std::string_view kCustomCodeBasePath = "/Orvane_API_SERVER/customcode/";

// The health check of a load balancer (GET, outside the base paths).
inline constexpr std::string_view kHealthPath = "/health";

inline constexpr std::size_t kMaxUserNameBytes = 128;
inline constexpr std::size_t kMaxEmailBytes = 254;
inline constexpr std::size_t kMaxPasswordBytes = 1024;
inline constexpr std::int64_t kMaxPageRecords = 1000;  // the most users one answer lists

// What a password reset hands to the mail outbox (the only place the new
// password goes; it is never logged nor answered).
struct PasswordReset {
  std::string userName;
  std::string email;
  std::string newPassword;
};

struct CustomCodeContext {
  const platform::Clock& clock;
  UserStore& store;
};
// A custom-code handler: the request body (any JSON value) in, the answer out.
// The answer must be an object; its "name" member is set to the handler's name.
using CustomCodeHandler = std::function<platform::Result<platform::Json>(
    const platform::Json& input, CustomCodeContext&)>;

// The handlers built into the service: "echo" (answers {"input": the body}),
// "sum" (the sum of the numbers in the body's "values" array) and
// "serverTime" (the service's time stamp).
std::map<std::string, CustomCodeHandler, std::less<>> builtInCustomCode();

struct CloudApiOptions {
  KeyPair keys;
  LoginThrottleOptions loginThrottle;
  const platform::Clock* clock = &platform::SystemClock::instance();
  std::map<std::string, CustomCodeHandler, std::less<>> customCode = builtInCustomCode();
  std::function<void(const PasswordReset&)> mailOutbox;  // absent: the new password is not sent
  // The key that lets a request past every document's access rules; empty: none does.
  std::string adminKey;
  // Legacy: the app key alone may act for any user (Sender::trustsAppKey).
  bool legacyAppKeyTrust = false;
  // The data services' routes, matched after the user service's in this order.
  std::vector<DataRoute> dataRoutes;
};

// What the service remembers of one client (one connection) while it is open.
// Clients share 127.0.0.1 or the load balancer's address, so a connection is
// the finest client there is: a flood of made-up names over kept connections shows up in them.
struct ClientRecord {
  int wrongPasswords = 0;  // its password checks that failed since its last right one
};

class CloudApi {
 public:
  // Called exactly once per request, on the event thread.
  using Reply = std::function<void(HttpResponse response)>;
  // Runs a task on the event thread (from a hasher worker).
  using Post = std::function<void(std::function<void()> task)>;

  CloudApi(UserStore& store, PasswordHasher& hasher, Post post, CloudApiOptions options);

  // client, when given, is the record of the connection the request came on:
  // the password checks of a client whose last ones were wrong yield to the
  // others', as those of an account do.
  void handle(const HttpRequest& request, Reply reply,
              std::shared_ptr<ClientRecord> client = nullptr);

  // The answer to the health check (kHealthPath): 200 "ok" when the store
  // answers a trivial query, 503 "unavailable" otherwise. It needs no
  // signature, costs no hash and says nothing else.
  HttpResponse health();

 private:
  struct Call;
  using CallPtr = std::shared_ptr<Call>;
  // One operation: its method, its path after "1.0" ("{name}" takes one
  // segment, whose value is signed under that name), whether its body is
  // signed, and what runs for a request that matches (the values of the
  // path's names in hand).
  struct Route {
    std::string method;
    std::string pattern;
    bool hasBody = false;
    std::function<void(const CallPtr& call, SignParams own)> run;
  };
  // The user service's rows, before the signature check that wraps each.
  std::vector<Route> userRoutes();
  // Finds the operation of a request's path in the route table and runs it.
  void route(const CallPtr& call, const std::vector<std::string>& segments);
  void handleCustomCode(const CallPtr& call, const std::vector<std::string>& segments);
  // Who sends a signed request: its session's user, the admin key, the legacy trust.
  Sender senderOf(const HttpRequest& request);
  // A data route: signature over the route's values, the requester, the handler.
  void handleData(const CallPtr& call, const DataRoute& route, SignParams own);
  // The route's handler, run again while its transaction ends in a conflict.
  HttpResponse runData(const DataRoute& route, DataCall& data);

  void createUser(const CallPtr& call, std::string userName, std::string password,
                  std::string email);
  void authenticate(const CallPtr& call, std::string userName, std::string password);
  void changePassword(const CallPtr& call, std::string userName, std::string oldPassword,
                      std::string newPassword);
  void resetPassword(const CallPtr& call, std::string userName);

  // The throttle of password checks: admit (a refusal, or a check counted as
  // pending here) and the outcome of an admitted check.
  enum class CheckOutcome { Matched, Wrong, NotChecked };
  std::optional<Fault> admitPasswordCheck(const CallPtr& call, const std::string& userName);
  void passwordChecked(const CallPtr& call, const std::string& userName, CheckOutcome outcome);
  // Low for an account or a client whose last passwords were wrong: its checks
  // yield to the others'.
  static PasswordHasher::Priority checkPriority(const CallPtr& call);

  UserStore& store_;
  PasswordHasher& hasher_;
  Post post_;
  CloudApiOptions options_;
  std::string dummyHash_;  // verified against for unknown users, so they cost a hash too
  LoginThrottle throttle_;
  // This instance's password checks running now, by account name (only those
  // with one): a guard of its own hash workers, not a count to share.
  std::unordered_map<std::string, int> pending_;
  // Every operation: the user service's rows, then the data services'.
  std::vector<Route> routes_;
};

}  // namespace cloud_server
