#include "cloud_server/user_store.h"

#include <sodium.h>
#include <sqlite3.h>

#include <array>
#include <string_view>

#include "platform/core/crypto.h"
#include "sqlite_statement.h"

namespace cloud_server {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id INTEGER PRIMARY KEY,
  user_name TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  locked INTEGER NOT NULL DEFAULT 0,
  created_on TEXT NOT NULL,
  profile TEXT
);
CREATE TABLE IF NOT EXISTS sessions (
  id_digest BLOB PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  opened_on TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_by_user ON sessions(user_id);
PRAGMA user_version = 1;
)sql";

constexpr const char* kUserColumns =
    "SELECT user_name, email, password_hash, locked, created_on, profile FROM users ";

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

SessionDigest digestOf(std::string_view sessionId) {
  SessionDigest digest{};
  crypto_generichash(digest.data(), digest.size(),
                     reinterpret_cast<const unsigned char*>(sessionId.data()), sessionId.size(),
                     nullptr, 0);
  return digest;
}

template <typename T>
StoreResult<T> failure(StoreError error) {
  return StoreResult<T>{std::nullopt, error};
}

}  // namespace

platform::Result<std::unique_ptr<UserStore>> UserStore::open(const std::string& path) {
  if (sodium_init() < 0) return platform::Error{"libsodium could not be initialised"};
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return platform::Error{"cannot open the account database " + path + ": " + reason};
  }
  sqlite3_busy_timeout(db, 2000);
  std::unique_ptr<UserStore> store(new UserStore(db));
  // WAL keeps readers and the one writer apart; NORMAL sync is durable across
  // a crash of the process, which is what a local service needs.
  if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=NORMAL") ||
      !exec(db, "PRAGMA foreign_keys=ON") || !exec(db, kSchema)) {
    return platform::Error{std::string("cannot set up the account database: ") +
                           sqlite3_errmsg(db)};
  }
  return store;
}

UserStore::~UserStore() {
  sqlite3_finalize(sessionLookup_);
  sqlite3_close(db_);
}

StoreResult<UserRecord> UserStore::createUser(const std::string& userName, const std::string& email,
                                              const std::string& passwordHash,
                                              const std::string& createdOn) {
  Transaction transaction(db_);
  if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
  if (findUser(userName)) return failure<UserRecord>(StoreError::NameTaken);
  if (findUserByEmail(email)) return failure<UserRecord>(StoreError::EmailTaken);
  Statement insert(db_,
                   "INSERT INTO users (user_name, email, password_hash, locked, created_on) "
                   "VALUES (?1, ?2, ?3, 0, ?4)");
  insert.bind(1, userName).bind(2, email).bind(3, passwordHash).bind(4, createdOn);
  if (insert.step() != SQLITE_DONE || !transaction.commit()) {
    return failure<UserRecord>(StoreError::Failed);
  }
  return {UserRecord{userName, email, passwordHash, false, createdOn, std::nullopt}};
}

std::optional<UserRecord> UserStore::findUser(const std::string& userName) {
  Statement query(db_, std::string(kUserColumns) + "WHERE user_name = ?1");
  query.bind(1, userName);
  if (query.step() != SQLITE_ROW) return std::nullopt;
  return readUser(query);
}

std::optional<UserRecord> UserStore::findUserByEmail(const std::string& email) {
  Statement query(db_, std::string(kUserColumns) + "WHERE email = ?1");
  query.bind(1, email);
  if (query.step() != SQLITE_ROW) return std::nullopt;
  return readUser(query);
}

StoreResult<UserRecord> UserStore::updateEmail(const std::string& userName,
                                               const std::string& email) {
  Transaction transaction(db_);
  if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
  if (!findUser(userName)) return failure<UserRecord>(StoreError::NotFound);
  auto holder = findUserByEmail(email);
  if (holder && holder->userName != userName) return failure<UserRecord>(StoreError::EmailTaken);
  Statement update(db_, "UPDATE users SET email = ?1 WHERE user_name = ?2");
  update.bind(1, email).bind(2, userName);
  if (update.step() != SQLITE_DONE) return failure<UserRecord>(StoreError::Failed);
  auto user = findUser(userName);
  if (!user || !transaction.commit()) return failure<UserRecord>(StoreError::Failed);
  return {std::move(user)};
}

namespace {

template <typename Bind>
StoreResult<UserRecord> updateOne(UserStore& store, sqlite3* db, const std::string& userName,
                                  const char* sql, Bind bind) {
  Transaction transaction(db);
  if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
  Statement update(db, sql);
  bind(update);
  if (update.step() != SQLITE_DONE) return failure<UserRecord>(StoreError::Failed);
  if (sqlite3_changes(db) == 0) return failure<UserRecord>(StoreError::NotFound);
  auto user = store.findUser(userName);
  if (!user || !transaction.commit()) return failure<UserRecord>(StoreError::Failed);
  return {std::move(user)};
}

}  // namespace

StoreResult<UserRecord> UserStore::setPasswordHash(const std::string& userName,
                                                   const std::string& hash) {
  return updateOne(*this, db_, userName, "UPDATE users SET password_hash = ?1 WHERE user_name = ?2",
                   [&](Statement& s) { s.bind(1, hash).bind(2, userName); });
}

StoreResult<UserRecord> UserStore::setLocked(const std::string& userName, bool locked) {
  return updateOne(
      *this, db_, userName, "UPDATE users SET locked = ?1 WHERE user_name = ?2",
      [&](Statement& s) { s.bind(1, std::int64_t{locked ? 1 : 0}).bind(2, userName); });
}

StoreResult<UserRecord> UserStore::setProfile(const std::string& userName,
                                              const platform::Json& profile) {
  std::string text = platform::writeJson(profile);
  return updateOne(*this, db_, userName, "UPDATE users SET profile = ?1 WHERE user_name = ?2",
                   [&](Statement& s) { s.bind(1, text).bind(2, userName); });
}

StoreResult<UserRecord> UserStore::deleteUser(const std::string& userName) {
  Transaction transaction(db_);
  if (!transaction.ok()) return failure<UserRecord>(StoreError::Failed);
  auto user = findUser(userName);
  if (!user) return failure<UserRecord>(StoreError::NotFound);
  Statement remove(db_, "DELETE FROM users WHERE user_name = ?1");
  remove.bind(1, userName);
  if (remove.step() != SQLITE_DONE || !transaction.commit()) {
    return failure<UserRecord>(StoreError::Failed);
  }
  return {std::move(user)};
}

std::vector<UserRecord> UserStore::listUsers(bool lockedOnly, std::int64_t limit,
                                             std::int64_t offset) {
  Statement query(db_, std::string(kUserColumns) + "WHERE (?1 = 0 OR locked = 1) ORDER BY id " +
                           "LIMIT ?2 OFFSET ?3");
  query.bind(1, std::int64_t{lockedOnly ? 1 : 0}).bind(2, limit).bind(3, offset < 0 ? 0 : offset);
  std::vector<UserRecord> users;
  while (query.step() == SQLITE_ROW) users.push_back(readUser(query));
  return users;
}

std::int64_t UserStore::countUsers(bool lockedOnly) {
  Statement query(db_, "SELECT COUNT(*) FROM users WHERE (?1 = 0 OR locked = 1)");
  query.bind(1, std::int64_t{lockedOnly ? 1 : 0});
  return query.step() == SQLITE_ROW ? query.integer(0) : 0;
}

std::optional<std::string> UserStore::openSession(const std::string& userName,
                                                  const std::string& openedOn) {
  std::string sessionId = platform::hexEncode(platform::randomBytes(32));
  SessionDigest digest = digestOf(sessionId);
  Statement insert(db_,
                   "INSERT INTO sessions (id_digest, user_id, opened_on) "
                   "SELECT ?1, id, ?3 FROM users WHERE user_name = ?2");
  insert.bindBlob(1, digest.data(), static_cast<int>(digest.size()))
      .bind(2, userName)
      .bind(3, openedOn);
  if (insert.step() != SQLITE_DONE || sqlite3_changes(db_) != 1) return std::nullopt;
  return sessionId;
}

std::optional<std::string> UserStore::userOfSession(const std::string& sessionId) {
  static constexpr std::string_view kSql =
      "SELECT users.user_name FROM sessions JOIN users ON users.id = sessions.user_id "
      "WHERE sessions.id_digest = ?1";
  if (!sessionLookup_ &&
      sqlite3_prepare_v3(db_, kSql.data(), static_cast<int>(kSql.size()), SQLITE_PREPARE_PERSISTENT,
                         &sessionLookup_, nullptr) != SQLITE_OK) {
    sqlite3_finalize(sessionLookup_);
    sessionLookup_ = nullptr;
    return std::nullopt;
  }
  SessionDigest digest = digestOf(sessionId);
  sqlite3_bind_blob(sessionLookup_, 1, digest.data(), static_cast<int>(digest.size()),
                    SQLITE_TRANSIENT);
  std::optional<std::string> user;
  if (sqlite3_step(sessionLookup_) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(sessionLookup_, 0);
    const int size = sqlite3_column_bytes(sessionLookup_, 0);
    user = std::string(reinterpret_cast<const char*>(name), static_cast<std::size_t>(size));
  }
  sqlite3_reset(sessionLookup_);
  sqlite3_clear_bindings(sessionLookup_);
  return user;
}

bool UserStore::closeSession(const std::string& sessionId) {
  SessionDigest digest = digestOf(sessionId);
  Statement remove(db_, "DELETE FROM sessions WHERE id_digest = ?1");
  remove.bindBlob(1, digest.data(), static_cast<int>(digest.size()));
  return remove.step() == SQLITE_DONE && sqlite3_changes(db_) == 1;
}

std::int64_t UserStore::countSessions() {
  Statement query(db_, "SELECT COUNT(*) FROM sessions");
  return query.step() == SQLITE_ROW ? query.integer(0) : 0;
}

}  // namespace cloud_server
