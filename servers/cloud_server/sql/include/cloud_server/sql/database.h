// The cloud service's one way to its database, whichever engine holds it: a
// connection to a SQLite file or to PostgreSQL (a postgresql:// URI), with
// prepared statements, bound parameters, typed column reads and transactions
// (transaction.h) at a named isolation level.
//
// Statements are written once, with "?N" (or "?") placeholders and the SQL
// both engines read; where the engines differ (a type name in a schema, an
// engine's own function), a PerEngine holds the two texts. A statement that
// fails inside a transaction dooms it on both engines: the transaction rolls
// back at its end and reports the failure, as PostgreSQL would anyway.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.h"

namespace cloud_server::sql {

enum class Engine { Sqlite, Postgres };

// The isolation of a transaction. SQLite runs one writing transaction at a
// time and takes the write lock at the start, so every level is serializable
// there; PostgreSQL runs them at the level named.
enum class Isolation { ReadCommitted, RepeatableRead, Serializable };

// Why a statement failed, for callers that act on the cause.
enum class Failure {
  None,
  UniqueViolation,  // a row with the same unique key is stored
  Conflict,         // a serialization failure or a deadlock: the transaction may run again
  ConnectionLost,   // the database is out of reach; the next statement outside a transaction
                    // reconnects
  Invalid,          // a value the engine cannot hold (a NUL byte or bad UTF-8 in a PostgreSQL text)
  Other,
};

// SQL that differs between the engines.
struct PerEngine {
  std::string_view sqlite;
  std::string_view postgres;
};

// Raw bytes (a BLOB in SQLite, a BYTEA in PostgreSQL).
struct Blob {
  std::string bytes;
  friend bool operator==(const Blob&, const Blob&) = default;
};
// A parameter's value. A NULL takes its type from where it stands in the
// statement (PostgreSQL must be able to tell it).
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

enum class Step { Row, Done, Failed };

class Connection;

// The engine's side of a statement (sqlite_connection.cpp, postgres_connection.cpp).
class StatementEngine {
 public:
  virtual ~StatementEngine() = default;
  virtual Step start(const std::vector<Value>& parameters) = 0;  // runs; the first row
  virtual Step next() = 0;
  virtual void reset() = 0;  // ready to run again
  virtual bool isNull(int column) const = 0;
  virtual std::int64_t integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual std::string blob(int column) const = 0;
  virtual std::int64_t changes() const = 0;
  virtual Failure failure() const = 0;
  virtual std::string errorMessage() const = 0;
};

// One prepared statement on a connection, which it must not outlive.
// Parameters are numbered from 1 and kept across reset(); columns from 0. A column read of NULL
// gives 0, 0.0 or
// "" (isNull tells them apart).
class Statement {
 public:
  Statement(Connection& connection, std::string_view sql);
  Statement(Connection& connection, const PerEngine& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return engine_ != nullptr; }  // the SQL was accepted

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bindReal(int index, double value);
  Statement& bindBlob(int index, std::string_view bytes);
  Statement& bindBlob(int index, const void* data, std::size_t size) {
    return bindBlob(index, std::string_view(static_cast<const char*>(data), size));
  }
  Statement& bindNull(int index);
  Statement& bindValue(int index, Value value);

  // Runs the statement on its first call; each call gives the next row.
  Step step();
  // Ready to run again, with the same parameters unless bound anew.
  void reset();

  bool isNull(int column) const { return engine_->isNull(column); }
  std::int64_t integer(int column) const { return engine_->integer(column); }
  double real(int column) const { return engine_->real(column); }
  std::string text(int column) const { return engine_->text(column); }
  std::string blob(int column) const { return engine_->blob(column); }

  // Rows the statement inserted, changed or removed, once it is done.
  std::int64_t changes() const { return engine_ ? engine_->changes() : 0; }
  Failure failure() const;
  // The engine's words for the failure (never a parameter's value).
  std::string errorMessage() const;

 private:
  Connection& connection_;
  std::unique_ptr<StatementEngine> engine_;
  std::string prepareError_;
  std::vector<Value> parameters_;
  bool started_ = false;
};

// A connection to one database. Used from one thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  virtual Engine engine() const = 0;
  std::string_view pick(const PerEngine& sql) const {
    return engine() == Engine::Sqlite ? sql.sqlite : sql.postgres;
  }

  // Runs statements without parameters, separated by ';' (a schema).
  virtual platform::Result<void> execScript(std::string_view sql) = 0;

  // What Transaction calls; false when the engine refused.
  virtual bool begin(Isolation level) = 0;
  virtual bool commit() = 0;
  virtual void rollback() = 0;

  // The state of the open transaction.
  bool inTransaction() const { return inTransaction_; }
  bool transactionFailed() const { return transactionFailed_; }
  bool transactionConflicted() const { return transactionConflicted_; }

  // The engine's side of a statement; null with the reason in error when the
  // SQL is refused.
  virtual std::unique_ptr<StatementEngine> prepare(std::string_view sql, std::string& error) = 0;
  // Marks the open transaction doomed by a statement that failed for failure.
  void noteFailure(Failure failure);

 protected:
  Connection() = default;
  void transactionBegan();
  void transactionEnded();

 private:
  bool inTransaction_ = false;
  bool transactionFailed_ = false;
  bool transactionConflicted_ = false;
};

// Whether a --db value names a PostgreSQL database (postgresql:// or
// postgres://) rather than a SQLite file.
bool isPostgresTarget(std::string_view target);
// The target as it may be shown or logged: a URI without its password.
std::string describeTarget(std::string_view target);

struct OpenOptions {
  int busyTimeoutMs = 2000;  // SQLite: how long a statement waits for another writer
  bool create = true;        // SQLite: make the file when it is absent
};

// Opens a SQLite file (created when absent; WAL, NORMAL sync, foreign keys
// on) or connects to a PostgreSQL URI. The error names the target without its
// password.
platform::Result<std::unique_ptr<Connection>> openDatabase(const std::string& target,
                                                           const OpenOptions& options = {});

}  // namespace cloud_server::sql
