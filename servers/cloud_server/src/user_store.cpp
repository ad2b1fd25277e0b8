/*
 * Keeps accounts, their sessions and their counts of failed logins in one SQL database, through a
 * single connection that the methods share. Changes to accounts run in a transaction that reads
 * and checks before it writes, and a return without a commit leaves the data as it was. The
 * finders called inside those transactions use the same connection, so they see writes not yet
 * committed. Sessions are stored under a digest of their id, which openSession hands out once and
 * the later calls hash again. A store comes from open, which prepares libsodium and the tables
 * first.
 */
#include "cloud_server/user_store.h"

#include <sodium.h>

#include <array>
#include <string_view>

#include "cloud_server/service_schema.h"
#include "platform/core/crypto.h"
#include "store_database.h"

namespace cloud_server {
namespace {

// readUser takes these columns by position, and kByEmail and kSearch repeat the same list, so a
// change of order or number must be made in all of them. The space at the end lets a WHERE clause
// be appended.
constexpr const char* kUserColumns =
    "SELECT user_name, email, password_hash, locked, created_on, profile FROM users ";

// Emails compare without ASCII case: SQLite's column is NOCASE, PostgreSQL's
// is unique by lower(email) under the C collation (ASCII only, the same).
constexpr sql::PerEngine kByEmail{
    "SELECT user_name, email, password_hash, locked, created_on, profile FROM users "
    "WHERE email = ?1",
    "SELECT user_name, email, password_hash, locked, created_on, profile FROM users "
    "WHERE lower(email) = lower(?1 COLLATE \"C\")"};

// A name or email that holds a pattern; ASCII case is ignored on either engine.
constexpr sql::PerEngine kSearch{
    "SELECT user_name, email, password_hash, locked, created_on, profile FROM users "
    "WHERE user_name LIKE ?1 ESCAPE '\\' OR email LIKE ?1 ESCAPE '\\' "
    "ORDER BY user_name LIMIT ?2 OFFSET ?3",
    "SELECT user_name, email, password_hash, locked, created_on, profile FROM users "
    "WHERE user_name ILIKE ?1 ESCAPE '\\' OR email ILIKE ?1 ESCAPE '\\' "
    "ORDER BY user_name LIMIT ?2 OFFSET ?3"};

// The statement must stand on a row selected with the columns of kUserColumns. A profile that is
// null, does not parse or is not a JSON object leaves the field empty, and the rest of the record
// is still returned.
UserRecord readUser(const Statement& row) {
  UserRecord user;
  user.userName = row.text(0);
  user.email = row.text(1);
  user.passwordHash = row.text(2);
  user.locked = row.integer(3) != 0;
  user.createdOn = row.text(4);
  if (!row.isNull(5)) {
    auto profile = platform::parseJson(row.text(5));
    if (profile && profile->isObject()) user.profile = std::move(profile.value());
  }
  return user;
}

using SessionDigest = std::array<unsigned char, 32>;

// Hashes the id's text as given, without a key, so one id gives the same digest in every instance
// and after a restart; the lookups by id_digest depend on that. Input of any length gives 32
// bytes.
SessionDigest digestOf(std::string_view sessionId) {
  SessionDigest digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size(),
                     nullptr, 0);
  return digest;
}

// The value stays empty and the error says why. T cannot be deduced from the argument, so callers
// name it.
template <typename T>
StoreResult<T> failure(StoreError error) {
  return StoreResult<T>{std::nullopt, error};
}

}  // namespace

platform::Result<std::unique_ptr<UserStore>> UserStore::open(const std::string& target) {
  // Needed before digestOf hashes anything. sodium_init returns 1 when the library is already
  // initialised, so opening a second store passes this check too.
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  auto db = openStore(target, schema::accounts());
  if (!db) return db.error();
  return std::unique_ptr<UserStore>(new UserStore(std::move(db.value())));
}

UserStore::UserStore(std::unique_ptr<sql::Connection> db) : db_(std::move(db)) {}

UserStore::~UserStore() = default;

// The name is checked before the email, so when both are taken the caller hears NameTaken. The
// finders and the insert share the transaction, which makes the checks and the write one decision.
StoreResult<UserRecord> UserStore::createUser(const std::string& userName, const std::string& email,
                                              const std::string& passwordHash,
                                              const std::string& createdOn) {
  // Instances racing for one name or email: the loser's transaction ends in
  // a conflict and runs again, and then finds the winner's account. Should
  // PostgreSQL report the race as a unique violation instead, the checks run
  // again too.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Set when the insert breaks a unique constraint, the one outcome that earns another attempt.
    // Success, a taken name or email and other failures leave the loop at once.
    bool raced = false;
    auto result = sql::runTransaction(*db_, kChangeIsolation, [&](sql::Transaction& transaction) {
      if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
      if (findUser(userName)) return failure<UserRecord>(StoreError::NameTaken);
      if (findUserByEmail(email)) return failure<UserRecord>(StoreError::EmailTaken);
      Statement insert(*db_,
                       "INSERT INTO users (user_name, email, password_hash, locked, created_on) "
                       "VALUES (?1, ?2, ?3, 0, ?4)");
      insert.bind(1, userName).bind(2, email).bind(3, passwordHash).bind(4, createdOn);
      if (insert.step() != Step::Done) {
        raced = insert.failure() == sql::Failure::UniqueViolation;
        return failure<UserRecord>(StoreError::Failed);
      }
      if (!transaction.commit()) return failure<UserRecord>(StoreError::Failed);
      // Built from the arguments instead of being read back: the insert wrote locked as 0 and gave
      // no profile, which is what false and nullopt say here.
      return StoreResult<UserRecord>{
          UserRecord{userName, email, passwordHash, false, createdOn, std::nullopt}};
    });
    if (!raced) return result;
  }
  // Reached when the third attempt also ended in a unique violation.
  return failure<UserRecord>(StoreError::Failed);
}

// Any outcome of the step other than a row gives nullopt, so an absent user and a failed query
// look the same to the caller.
std::optional<UserRecord> UserStore::findUser(const std::string& userName) {
  Statement query(*db_, std::string(kUserColumns) + "WHERE user_name = ?1");
  query.bind(1, userName);
  if (query.step() != Step::Row) return std::nullopt;
  return readUser(query);
}

std::optional<UserRecord> UserStore::findUserByEmail(const std::string& email) {
  Statement query(*db_, kByEmail);
  query.bind(1, email);
  if (query.step() != Step::Row) return std::nullopt;
  return readUser(query);
}

StoreResult<UserRecord> UserStore::updateEmail(const std::string& userName,
                                               const std::string& email) {
  return sql::runTransaction(*db_, kChangeIsolation, [&](sql::Transaction& transaction) {
    if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
    if (!findUser(userName)) return failure<UserRecord>(StoreError::NotFound);
    auto holder = findUserByEmail(email);
    // The account may already hold this email itself, for example when just the case of its
    // letters changes; another holder is what refuses the change.
    if (holder && holder->userName != userName) return failure<UserRecord>(StoreError::EmailTaken);
    Statement update(*db_, "UPDATE users SET email = ?1 WHERE user_name = ?2");
    update.bind(1, email).bind(2, userName);
    if (update.step() != Step::Done) return failure<UserRecord>(StoreError::Failed);
    // Read again before the commit, so the caller gets the row as stored and a failed read still
    // rolls the update back.
    auto user = findUser(userName);
    if (!user || !transaction.commit()) return failure<UserRecord>(StoreError::Failed);
    return StoreResult<UserRecord>{std::move(user)};
  });
}

namespace {

// Ends every open session of userName, inside the caller's transaction.
bool endSessionsOf(sql::Connection& db, const std::string& userName) {
  // Sessions refer to the account by id, so the name is resolved first. An unknown name or an
  // account without sessions deletes nothing and still counts as success.
  Statement end(db,
                "DELETE FROM sessions WHERE user_id = (SELECT id FROM users WHERE user_name = ?1)");
  end.bind(1, userName);
  return end.step() == Step::Done;
}

// Says whether updateOne leaves the account's sessions open or deletes them together with its
// update.
enum class OpenSessions { Kept, Ended };

// Runs one UPDATE of one account, with the optional end of its sessions and the caller's extra
// work, as a single transaction: a failure at any step undoes all of it. A conflict can run the
// whole body again, so bind and also must bear being called more than once, and also should keep
// its effects to the connection it is given.
template <typename Bind>
StoreResult<UserRecord> updateOne(UserStore& store, sql::Connection& db,
                                  const std::string& userName, const char* sql, Bind bind,
                                  OpenSessions sessions = OpenSessions::Kept,
                                  const UserStore::AlsoInTransaction& also = {}) {
  return sql::runTransaction(db, kChangeIsolation, [&](sql::Transaction& transaction) {
    if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
    // Kept as a copy from before the update, so that also can compare the old record with the new
    // one.
    auto before = store.findUser(userName);
    if (!before) return failure<UserRecord>(StoreError::NotFound);
    Statement update(db, sql);
    bind(update);
    if (update.step() != Step::Done) return failure<UserRecord>(StoreError::Failed);
    // An UPDATE that matches no row still ends in Done; the count of changed rows is what shows
    // it.
    if (update.changes() == 0) return failure<UserRecord>(StoreError::NotFound);
    if (sessions == OpenSessions::Ended && !endSessionsOf(db, userName)) {
      return failure<UserRecord>(StoreError::Failed);
    }
    auto user = store.findUser(userName);
    // The order matters: also runs once the new record is read, and the commit comes last, so a
    // false from also rolls back the update and the ended sessions. An empty also is skipped.
    if (!user || (also && !also(db, *before, *user)) || !transaction.commit()) {
      return failure<UserRecord>(StoreError::Failed);
    }
    return StoreResult<UserRecord>{std::move(user)};
  });
}

}  // namespace

// Leaves the account's sessions open, unlike resetPasswordHash.
StoreResult<UserRecord> UserStore::setPasswordHash(const std::string& userName,
                                                   const std::string& hash) {
  return updateOne(*this, *db_, userName,
                   "UPDATE users SET password_hash = ?1 WHERE user_name = ?2",
                   [&](Statement& s) { s.bind(1, hash).bind(2, userName); });
}

StoreResult<UserRecord> UserStore::resetPasswordHash(const std::string& userName,
                                                     const std::string& hash,
                                                     const AlsoInTransaction& also) {
  // Whoever held the account before the reset keeps no way in.
  return updateOne(
      *this, *db_, userName, "UPDATE users SET password_hash = ?1 WHERE user_name = ?2",
      [&](Statement& s) { s.bind(1, hash).bind(2, userName); }, OpenSessions::Ended, also);
}

// Unlocking brings back none of the sessions that locking deleted; the player needs a new one.
StoreResult<UserRecord> UserStore::setLocked(const std::string& userName, bool locked,
                                             const AlsoInTransaction& also) {
  // Locking ends the account's open sessions in the same transaction: a
  // locked player must not go on acting through a session opened before.
  return updateOne(
      *this, *db_, userName, "UPDATE users SET locked = ?1 WHERE user_name = ?2",
      [&](Statement& s) { s.bind(1, std::int64_t{locked ? 1 : 0}).bind(2, userName); },
      locked ? OpenSessions::Ended : OpenSessions::Kept, also);
}

// The profile should be a JSON object: readUser gives any other stored value back as no profile.
StoreResult<UserRecord> UserStore::setProfile(const std::string& userName,
                                              const platform::Json& profile) {
  // Written out before the transaction, so a rerun after a conflict binds the same text.
  std::string text = platform::writeJson(profile);
  return updateOne(*this, *db_, userName, "UPDATE users SET profile = ?1 WHERE user_name = ?2",
                   [&](Statement& s) { s.bind(1, text).bind(2, userName); });
}

StoreResult<UserRecord> UserStore::deleteUser(const std::string& userName) {
  return sql::runTransaction(*db_, kChangeIsolation, [&](sql::Transaction& transaction) {
    if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
    // Read before the delete, because the caller is given the record of the account that is gone.
    auto user = findUser(userName);
    if (!user) return failure<UserRecord>(StoreError::NotFound);
    Statement remove(*db_, "DELETE FROM users WHERE user_name = ?1");
    remove.bind(1, userName);
    if (remove.step() != Step::Done || !transaction.commit()) {
      return failure<UserRecord>(StoreError::Failed);
    }
    return StoreResult<UserRecord>{std::move(user)};
  });
}

// A negative limit means no limit and a negative offset means the start. Ordering by id keeps the
// pages steady between calls.
std::vector<UserRecord> UserStore::listUsers(bool lockedOnly, std::int64_t limit,
                                             std::int64_t offset) {
  // With ?1 bound to 0 the first half of the condition holds for every row and the filter drops
  // out; with 1 just the locked rows pass. One SQL text thus serves both cases.
  Statement query(*db_, std::string(kUserColumns) + "WHERE (?1 = 0 OR locked = 1) ORDER BY id " +
                            "LIMIT ?2 OFFSET ?3");
  // No limit is the largest one: PostgreSQL takes no negative LIMIT.
  query.bind(1, std::int64_t{lockedOnly ? 1 : 0})
      .bind(2, limit < 0 ? INT64_MAX : limit)
      .bind(3, offset < 0 ? 0 : offset);
  std::vector<UserRecord> users;
  while (query.step() == Step::Row) users.push_back(readUser(query));
  return users;
}

std::vector<UserRecord> UserStore::searchUsers(std::string_view text, std::int64_t limit,
                                               std::int64_t offset) {
  // The text is matched literally: its own '%', '_' and '\\' are escaped.
  std::string pattern = "%";
  // The text 50%_a becomes the pattern %50\%\_a%, which finds those five characters anywhere in a
  // name or email. An empty text gives %%, which matches every user name.
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  Statement query(*db_, kSearch);
  // A negative limit gives no rows here, whereas listUsers takes it as no limit.
  query.bind(1, pattern).bind(2, limit < 0 ? 0 : limit).bind(3, offset < 0 ? 0 : offset);
  std::vector<UserRecord> users;
  while (query.step() == Step::Row) users.push_back(readUser(query));
  return users;
}

// Uses the same filter as listUsers, so the total fits the pages listed with the same flag. A
// failed query counts as 0.
std::int64_t UserStore::countUsers(bool lockedOnly) {
  Statement query(*db_, "SELECT COUNT(*) FROM users WHERE (?1 = 0 OR locked = 1)");
  query.bind(1, std::int64_t{lockedOnly ? 1 : 0});
  return query.step() == Step::Row ? query.integer(0) : 0;
}

std::optional<std::string> UserStore::openSession(const std::string& userName,
                                                  const std::string& openedOn) {
  // 32 random bytes become 64 hex characters. This text is what the caller receives and what
  // digestOf hashes, so it must come back unchanged, including the case of its letters.
  std::string sessionId = platform::hexEncode(platform::randomBytes(32));
  SessionDigest digest = digestOf(sessionId);
  // Selecting from users turns the name into the account's id within the insert itself. An unknown
  // name selects no row, so nothing is inserted and changes() is 0. The locked flag is not
  // consulted here; userOfSession checks it.
  Statement insert(*db_,
                   "INSERT INTO sessions (id_digest, user_id, opened_on) "
                   "SELECT ?1, id, ?3 FROM users WHERE user_name = ?2");
  insert.bindBlob(1, digest.data(), digest.size()).bind(2, userName).bind(3, openedOn);
  // The id is handed out just when its row was stored; otherwise the caller would hold a session
  // that no lookup finds.
  if (insert.step() != Step::Done || insert.changes() != 1) return std::nullopt;
  return sessionId;
}

// Gives nullopt for an id that is unknown or closed and for a locked account. The lock is read at
// every lookup, so it counts even where a session row exists.
std::optional<std::string> UserStore::userOfSession(const std::string& sessionId) {
  // Prepared once per connection and kept by the storage layer: every
  // request that acts for a user looks up its session.
  SessionDigest digest = digestOf(sessionId);
  Statement query(*db_,
                  "SELECT users.user_name FROM sessions JOIN users ON users.id = sessions.user_id "
                  "WHERE sessions.id_digest = ?1 AND users.locked = 0");
  query.bindBlob(1, digest.data(), digest.size());
  if (query.step() != Step::Row) return std::nullopt;
  return query.text(0);
}

// True when this call removed the session; closing the same id a second time returns false.
bool UserStore::closeSession(const std::string& sessionId) {
  SessionDigest digest = digestOf(sessionId);
  Statement remove(*db_, "DELETE FROM sessions WHERE id_digest = ?1");
  remove.bindBlob(1, digest.data(), digest.size());
  return remove.step() == Step::Done && remove.changes() == 1;
}

// The count covers all the user's sessions, while the times stop at limit: five sessions with a
// limit of 2 give a count of 5 and the two latest times. A limit of 0 or less gives the count
// alone. The two queries share no transaction here, so a session opened between them can show in
// one and not the other.
UserSessions UserStore::sessionsOf(const std::string& userName, std::int64_t limit) {
  UserSessions sessions;
  Statement count(*db_,
                  "SELECT COUNT(*) FROM sessions JOIN users ON users.id = sessions.user_id "
                  "WHERE users.user_name = ?1");
  count.bind(1, userName);
  if (count.step() == Step::Row) sessions.count = count.integer(0);
  // The latest come first as long as the opened_on texts sort in the order of time, so callers of
  // openSession must keep to one such format.
  Statement times(*db_,
                  "SELECT sessions.opened_on FROM sessions JOIN users ON users.id = "
                  "sessions.user_id WHERE users.user_name = ?1 "
                  "ORDER BY sessions.opened_on DESC LIMIT ?2");
  times.bind(1, userName).bind(2, limit < 0 ? 0 : limit);
  while (times.step() == Step::Row) sessions.openedOn.push_back(times.text(0));
  return sessions;
}

std::int64_t UserStore::countSessions() {
  Statement query(*db_, "SELECT COUNT(*) FROM sessions");
  return query.step() == Step::Row ? query.integer(0) : 0;
}

// The name is bound as a blob here and in the other statements that use it. They must agree:
// SQLite does not treat a blob and a text of the same bytes as equal, so a text bind would miss
// the row.
std::optional<LoginFailures> UserStore::loginFailures(std::string_view scope,
                                                      std::string_view name) {
  Statement query(*db_,
                  "SELECT failures, last_failure_ms, wait_until_ms FROM login_failures "
                  "WHERE scope = ?1 AND name = ?2");
  query.bind(1, scope).bindBlob(2, name);
  if (query.step() != Step::Row) return std::nullopt;
  return LoginFailures{query.integer(0), query.integer(1), query.integer(2)};
}

// The caller's change receives the stored figures, or nullopt for a name without any, and returns
// the complete new record. It can be called again after a conflict, so it should work from its
// argument alone and not add to state of its own.
bool UserStore::changeLoginFailures(std::string_view scope, std::string_view name,
                                    const FailuresChange& change) {
  // Read, then write: two instances counting one name at once conflict, and
  // the loser counts again on top of the winner's failure.
  return sql::runTransaction(*db_, kChangeIsolation, [&](sql::Transaction& transaction) {
    if (!transaction.ok()) return false;
    const LoginFailures next = change(loginFailures(scope, name));
    // One statement covers both the first failure and later ones: where the scope and name already
    // have a row, its three figures are replaced by those of the row offered for insertion, which
    // SQL calls excluded.
    Statement upsert(*db_,
                     "INSERT INTO login_failures "
                     "(scope, name, failures, last_failure_ms, wait_until_ms) "
                     "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (scope, name) DO UPDATE SET "
                     "failures = excluded.failures, last_failure_ms = excluded.last_failure_ms, "
                     "wait_until_ms = excluded.wait_until_ms");
    upsert.bind(1, scope)
        .bindBlob(2, name)
        .bind(3, next.count)
        .bind(4, next.lastFailureMs)
        .bind(5, next.waitUntilMs);
    return upsert.step() == Step::Done && transaction.commit();
  });
}

// True also when there was nothing to forget; false means that the statement failed.
bool UserStore::forgetLoginFailures(std::string_view scope, std::string_view name) {
  Statement remove(*db_, "DELETE FROM login_failures WHERE scope = ?1 AND name = ?2");
  remove.bind(1, scope).bindBlob(2, name);
  return remove.step() == Step::Done;
}

// A row goes when its last failure is old enough and its wait is over. With lastBeforeMs 1000 and
// nowMs 5000, a failure at 900 with a wait until 5000 is deleted, while one with a wait until 6000
// stays.
void UserStore::forgetStaleLoginFailures(std::int64_t lastBeforeMs, std::int64_t nowMs) {
  Statement remove(*db_,
                   "DELETE FROM login_failures WHERE last_failure_ms < ?1 AND wait_until_ms <= ?2");
  remove.bind(1, lastBeforeMs).bind(2, nowMs);
  // The outcome is not reported; rows left behind by a failure still match a later call.
  remove.step();
}

// Makes the database run a statement that touches no table, so true speaks for the connection and
// not for the state of the tables.
bool UserStore::answers() {
  Statement query(*db_, "SELECT 1");
  return query.step() == Step::Row && query.integer(0) == 1;
}

}  // namespace cloud_server
