// A prepared SQLite statement with bound parameters, finalised on scope exit,
// a plain exec and a transaction: what every store of the service is written with.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cloud_server {

// One prepared statement; finalised on scope exit.
class Statement {
 public:
  // A failed prepare leaves stmt_ null: the binds then do nothing and step() returns SQLITE_ERROR,
  // so callers may chain binds and check only step(). The length is passed along, so sql needs no
  // terminating zero.
  Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  Statement& bind(int index, std::string_view text) {
    if (stmt_) {
      // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may end before step().
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& bindReal(int index, double value) {
    if (stmt_) sqlite3_bind_double(stmt_, index, value);
    return *this;
  }
  Statement& bindBlob(int index, const void* data, int size) {
    if (stmt_) sqlite3_bind_blob(stmt_, index, data, size, SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // Valid only after step() returned SQLITE_ROW. The text is fetched before its size because
  // fetching may convert the value and change its length. NULL comes back as an empty string;
  // isNull() tells the two apart.
  std::string text(int column) const {
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
  }
  bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const { return sqlite3_column_double(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

inline bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Rolls back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so no other connection can write between a check
  // made inside the transaction and the change that relies on it.
  explicit Transaction(sqlite3* db) : db_(db), open_(exec(db, "BEGIN IMMEDIATE")) {}
  ~Transaction() {
    if (open_) exec(db_, "ROLLBACK");
  }
  bool ok() const { return open_; }
  bool commit() {
    // A second commit(), or one after a failed BEGIN, returns false without touching the database.
    if (!open_) return false;
    open_ = false;
    return exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  bool open_;
};

}  // namespace cloud_server
