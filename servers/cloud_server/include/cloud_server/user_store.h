// The accounts of the local cloud service in its database (a SQLite file or
// PostgreSQL, through the storage layer): users (name, email, argon2id
// password hash, lock, creation time, profile) and open sessions. Every
// statement is prepared with bound parameters. Session ids are kept only as
// their BLAKE2b digest, so the database holds no live session. The failed
// password checks per name are kept here too, so that every instance on the
// database counts the same ones. Used from one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/result.h"

namespace cloud_server {

namespace sql {
class Connection;
}

struct UserRecord {
  std::string userName;
  std::string email;
  std::string passwordHash;  // argon2id text form; never leaves the service
  bool locked = false;
  std::string createdOn;                  // "YYYY-MM-DDTHH:MM:SS.000Z"
  std::optional<platform::Json> profile;  // object of text members, when one was stored
};

// The failed password checks of one name in one scope (login_throttle.h),
// shared by every instance on the database. Times in ms since 1970.
struct LoginFailures {
  std::int64_t count = 0;  // wrong passwords in a row
  std::int64_t lastFailureMs = 0;
  std::int64_t waitUntilMs = 0;  // no check before this
};

// A user's open sessions as an operator may see them: how many, and when
// the newest were opened. Never an id or its digest.
struct UserSessions {
  std::int64_t count = 0;
  std::vector<std::string> openedOn;  // newest first
};

enum class StoreError { NotFound, NameTaken, EmailTaken, Failed };

template <typename T>
struct StoreResult {
  std::optional<T> value;
  StoreError error = StoreError::Failed;
  bool ok() const { return value.has_value(); }
};

class UserStore {
 public:
  // Opens (or creates, with its tables) the SQLite file or the PostgreSQL
  // database (a postgresql:// URI) that target names.
  static platform::Result<std::unique_ptr<UserStore>> open(const std::string& target);
  ~UserStore();
  UserStore(const UserStore&) = delete;
  UserStore& operator=(const UserStore&) = delete;

  StoreResult<UserRecord> createUser(const std::string& userName, const std::string& email,
                                     const std::string& passwordHash, const std::string& createdOn);
  std::optional<UserRecord> findUser(const std::string& userName);
  std::optional<UserRecord> findUserByEmail(const std::string& email);

  // Each returns the record as it is after the change.
  StoreResult<UserRecord> updateEmail(const std::string& userName, const std::string& email);
  StoreResult<UserRecord> setPasswordHash(const std::string& userName, const std::string& hash);
  // Runs in the transaction of a change, with the record before and after
  // it (an operator's audit line, say); false undoes the change.
  using AlsoInTransaction =
      std::function<bool(sql::Connection&, const UserRecord& before, const UserRecord& after)>;
  // An operator's reset: sets the hash and ends the user's open sessions.
  StoreResult<UserRecord> resetPasswordHash(const std::string& userName, const std::string& hash,
                                            const AlsoInTransaction& also = {});
  // Locking also ends the user's open sessions.
  StoreResult<UserRecord> setLocked(const std::string& userName, bool locked,
                                    const AlsoInTransaction& also = {});
  StoreResult<UserRecord> setProfile(const std::string& userName, const platform::Json& profile);
  // Removes the user and its sessions; returns the record as it was.
  StoreResult<UserRecord> deleteUser(const std::string& userName);

  // Users in the order of creation; limit < 0 means all.
  std::vector<UserRecord> listUsers(bool lockedOnly, std::int64_t limit, std::int64_t offset);
  std::int64_t countUsers(bool lockedOnly);
  // Users whose name or email holds text (ASCII case ignored), by name.
  std::vector<UserRecord> searchUsers(std::string_view text, std::int64_t limit,
                                      std::int64_t offset);

  // Stores a new session for userName and returns its id (random, 64 hex digits).
  std::optional<std::string> openSession(const std::string& userName, const std::string& openedOn);
  // False when no such session is open.
  bool closeSession(const std::string& sessionId);
  // The name of the user whose open session sessionId is; absent when none
  // is, or when the account is locked.
  std::optional<std::string> userOfSession(const std::string& sessionId);
  std::int64_t countSessions();
  // The user's open sessions: the count, and the opening times of at most limit.
  UserSessions sessionsOf(const std::string& userName, std::int64_t limit);

  // The failures of name in scope ("player", "operator"); absent when none
  // are kept, or the database could not be read.
  std::optional<LoginFailures> loginFailures(std::string_view scope, std::string_view name);
  // Stores change(the failures kept, if any) in one transaction, run again
  // when another instance changed them meanwhile; false when it failed.
  using FailuresChange = std::function<LoginFailures(const std::optional<LoginFailures>& kept)>;
  bool changeLoginFailures(std::string_view scope, std::string_view name,
                           const FailuresChange& change);
  bool forgetLoginFailures(std::string_view scope, std::string_view name);
  // Removes, in every scope, the failures that none of the rules still
  // counts: the last one before lastBeforeMs and no wait beyond nowMs.
  void forgetStaleLoginFailures(std::int64_t lastBeforeMs, std::int64_t nowMs);
  // Whether the database answers a trivial query (a lost PostgreSQL
  // connection is tried again by it): what the health check reports.
  bool answers();

 private:
  explicit UserStore(std::unique_ptr<sql::Connection> db);
  std::unique_ptr<sql::Connection> db_;
};

}  // namespace cloud_server
