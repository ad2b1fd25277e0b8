/*
 * Runs SQL on one SQLite handle behind the engine interface that Statement and Transaction call.
 * prepare() compiles a text or takes an idle handle for it, and the statement object gives that
 * handle back through release() when it is destroyed. A read-only statement steps through its rows
 * in SQLite as the caller asks, while a writing one runs whole in start() and serves its rows from
 * memory. Failures go to noteFailure(), which is how a failed statement later turns a commit into
 * a rollback. Statements must be gone before their connection is.
 */
#include "cloud_server/sql/sqlite_connection.h"

#include <charconv>
#include <chrono>
#include <thread>

namespace cloud_server::sql {
namespace {

// Statements kept prepared; past this many (only the compiled document
// queries vary) they are all dropped and the cache starts again.
constexpr std::size_t kMaxIdleStatements = 256;

// Needs the extended result code: its low byte is the general kind and the bits above tell which
// constraint broke. SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff gives 19, SQLITE_CONSTRAINT;
// a bare 19 would come out as Other. A busy database is Other too, so Conflict is never reported
// from here.
Failure failureOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Failure::None;
    case SQLITE_CONSTRAINT:
      return rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY
                 ? Failure::UniqueViolation
                 : Failure::Other;
    default:
      return Failure::Other;
  }
}

class SqliteStatement final : public StatementEngine {
 public:
  SqliteStatement(SqliteConnection& connection, std::string sql, sqlite3_stmt* stmt)
      : connection_(connection), sql_(std::move(sql)), stmt_(stmt) {}
  ~SqliteStatement() override {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    connection_.release(sql_, stmt_);
  }

  Step start(const std::vector<Value>& parameters) override {
    // Bindings survive a reset, so without this a shorter list would run with values left from the
    // last run; unbound parameters are NULL.
    sqlite3_clear_bindings(stmt_);
    buffered_.clear();
    buffering_ = false;
    int index = 1;
    for (const Value& value : parameters) {
      if (auto* i = std::get_if<std::int64_t>(&value)) {
        sqlite3_bind_int64(stmt_, index, *i);
      } else if (auto* d = std::get_if<double>(&value)) {
        sqlite3_bind_double(stmt_, index, *d);
      } else if (auto* s = std::get_if<std::string>(&value)) {
        sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
      } else if (auto* b = std::get_if<Blob>(&value)) {
        sqlite3_bind_blob(stmt_, index, b->bytes.data(), static_cast<int>(b->bytes.size()),
                          SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(stmt_, index);
      }
      ++index;
    }
    if (!sqlite3_stmt_readonly(stmt_)) return runToTheEnd();
    return next();
  }
  Step next() override {
    // start() has already given row 0, so the index moves first: with two rows buffered, the next
    // call gives row 1 and the one after it Done.
    if (buffering_) return ++at_ < buffered_.size() ? Step::Row : Step::Done;
    rc_ = sqlite3_step(stmt_);
    if (rc_ == SQLITE_ROW) return Step::Row;
    if (rc_ == SQLITE_DONE) {
      changes_ = sqlite3_changes64(sqlite3_db_handle(stmt_));
      return Step::Done;
    }
    // sqlite3_step gives only the general code unless extended codes are switched on for the
    // handle, and failureOf() needs the exact one.
    rc_ = sqlite3_extended_errcode(sqlite3_db_handle(stmt_));
    message_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
    connection_.noteFailure(failureOf(rc_));
    return Step::Failed;
  }
  void reset() override {
    sqlite3_reset(stmt_);
    rc_ = SQLITE_OK;
    changes_ = 0;
    buffered_.clear();
    buffering_ = false;
  }
  bool isNull(int column) const override {
    if (buffering_) return std::holds_alternative<std::nullptr_t>(cell(column));
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }
  // A buffered real is cut toward zero, so 3.9 reads as 3; a buffered NULL, text or blob reads as
  // 0.
  std::int64_t integer(int column) const override {
    if (!buffering_) return sqlite3_column_int64(stmt_, column);
    const Value& value = cell(column);
    if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
    return 0;
  }
  double real(int column) const override {
    if (!buffering_) return sqlite3_column_double(stmt_, column);
    const Value& value = cell(column);
    if (auto* d = std::get_if<double>(&value)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    return 0;
  }
  std::string text(int column) const override {
    if (buffering_) return bufferedText(column);
    const unsigned char* data = sqlite3_column_text(stmt_, column);
    // Asked after the text, because reading a column as text may convert it and the size must be
    // that of the converted bytes.
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
  }
  std::string blob(int column) const override {
    if (buffering_) return bufferedText(column);
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
  }
  std::int64_t changes() const override { return changes_; }
  Failure failure() const override { return failureOf(rc_); }
  std::string errorMessage() const override { return message_; }

 private:
  // A statement that changes rows (INSERT ... RETURNING) makes all its
  // changes and ends before its first row is read, as on PostgreSQL: an
  // unfinished one would keep its transaction from committing. Its rows wait
  // here.
  Step runToTheEnd() {
    buffering_ = true;
    at_ = 0;
    while ((rc_ = sqlite3_step(stmt_)) == SQLITE_ROW) {
      std::vector<Value> row;
      const int columns = sqlite3_column_count(stmt_);
      for (int c = 0; c < columns; ++c) {
        // The type is read before the value, since a converting read would leave it undefined.
        // Each value is copied because the next step invalidates SQLite's own buffers.
        switch (sqlite3_column_type(stmt_, c)) {
          case SQLITE_INTEGER:
            row.emplace_back(sqlite3_column_int64(stmt_, c));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(stmt_, c));
            break;
          case SQLITE_BLOB: {
            const void* data = sqlite3_column_blob(stmt_, c);
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
            row.emplace_back(Blob{data ? std::string(static_cast<const char*>(data), size) : ""});
            break;
          }
          case SQLITE_NULL:
            row.emplace_back(nullptr);
            break;
          default: {
            const unsigned char* data = sqlite3_column_text(stmt_, c);
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c));
            row.emplace_back(data ? std::string(reinterpret_cast<const char*>(data), size) : "");
          }
        }
      }
      buffered_.push_back(std::move(row));
    }
    if (rc_ != SQLITE_DONE) {
      buffering_ = false;
      buffered_.clear();
      rc_ = sqlite3_extended_errcode(sqlite3_db_handle(stmt_));
      message_ = sqlite3_errmsg(sqlite3_db_handle(stmt_));
      sqlite3_reset(stmt_);
      connection_.noteFailure(failureOf(rc_));
      return Step::Failed;
    }
    changes_ = sqlite3_changes64(sqlite3_db_handle(stmt_));
    sqlite3_reset(stmt_);
    return buffered_.empty() ? Step::Done : Step::Row;
  }
  // A position outside the buffered rows gives one shared NULL, so a read after the last row or of
  // a wrong column comes out as null, 0 or empty text instead of running past the vector.
  const Value& cell(int column) const {
    static const Value kNull = nullptr;
    if (at_ >= buffered_.size() || column < 0 ||
        static_cast<std::size_t>(column) >= buffered_[at_].size()) {
      return kNull;
    }
    return buffered_[at_][static_cast<std::size_t>(column)];
  }
  std::string bufferedText(int column) const {
    const Value& value = cell(column);
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    if (auto* b = std::get_if<Blob>(&value)) return b->bytes;
    if (auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&value)) {
      // Shortest digits that read back as the same double: 0.1 gives 0.1 and 2.0 gives 2. The
      // longest takes 24 characters, so 32 are enough.
      char text[32];
      auto [end, ec] = std::to_chars(text, text + sizeof text, *d);
      return std::string(text, ec == std::errc() ? end : text);
    }
    return {};
  }

  SqliteConnection& connection_;
  // Key under which release() files the handle, so it must be the exact text that was prepared.
  std::string sql_;
  sqlite3_stmt* stmt_;
  std::vector<std::vector<Value>> buffered_;
  std::size_t at_ = 0;
  bool buffering_ = false;
  int rc_ = SQLITE_OK;
  std::int64_t changes_ = 0;
  std::string message_;
};

}  // namespace

platform::Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(
    const std::string& path, const OpenOptions& options) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db,
      SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX,
      nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand out a handle even when opening fails; it holds the message, so the text is
    // copied before the handle is closed.
    std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return platform::Error{"cannot open the database " + path + ": " + reason};
  }
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(db));
  sqlite3_busy_timeout(db, options.busyTimeoutMs);
  // WAL keeps readers and the one writer apart; NORMAL sync is durable across
  // a crash of the process, which is what a local service needs.
  if (!connection->switchToWal(options.busyTimeoutMs) ||
      !connection->run("PRAGMA synchronous=NORMAL") || !connection->run("PRAGMA foreign_keys=ON")) {
    return platform::Error{"cannot set up the database " + path + ": " + sqlite3_errmsg(db)};
  }
  return connection;
}

// sqlite3_close refuses while prepared statements remain, so the idle ones are finalized first.
SqliteConnection::~SqliteConnection() {
  for (auto& [sql, stmt] : idle_) sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

bool SqliteConnection::switchToWal(int timeoutMs) {
  // Connections that open a new file at the same moment may find it locked
  // while another one switches it, without the busy handler being asked:
  // they try again, within the busy timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (run("PRAGMA journal_mode=WAL")) return true;
    if ((sqlite3_errcode(db_) & 0xff) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool SqliteConnection::run(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

platform::Result<void> SqliteConnection::execScript(std::string_view sql) {
  const std::string script(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string reason = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  noteFailure(failureOf(sqlite3_extended_errcode(db_)));
  return platform::Error{reason};
}

bool SqliteConnection::begin(Isolation) {
  // IMMEDIATE takes the write lock now: a transaction that reads and then
  // writes never finds another writer in between.
  if (!run("BEGIN IMMEDIATE")) return false;
  transactionBegan();
  return true;
}

bool SqliteConnection::commit() {
  const bool committed = run("COMMIT");
  // A COMMIT that fails can leave the transaction open, and the next BEGIN would then be refused.
  if (!committed) run("ROLLBACK");
  transactionEnded();
  return committed;
}

// SQLite may already have rolled back by itself after a serious error; ROLLBACK then fails, and
// the result is ignored because the transaction is over either way.
void SqliteConnection::rollback() {
  run("ROLLBACK");
  transactionEnded();
}

std::unique_ptr<StatementEngine> SqliteConnection::prepare(std::string_view sql,
                                                           std::string& error) {
  std::string text(sql);
  auto found = idle_.find(text);
  if (found != idle_.end()) {
    sqlite3_stmt* stmt = found->second;
    // Taken out of the cache while in use, so a second live statement with the same text gets its
    // own handle and does not share this one's cursor and bindings.
    idle_.erase(found);
    return std::make_unique<SqliteStatement>(*this, std::move(text), stmt);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT,
                         &stmt, nullptr) != SQLITE_OK ||
      !stmt) {
    // Also reached without an error when the text holds no statement, such as a blank or a
    // comment: SQLite then gives a null handle.
    error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    noteFailure(Failure::Other);
    return nullptr;
  }
  return std::make_unique<SqliteStatement>(*this, std::move(text), stmt);
}

// With 256 handles idle, the next release finalizes them all and leaves its own as the only one.
// Statements in use are not in idle_, so they are untouched.
void SqliteConnection::release(const std::string& sql, sqlite3_stmt* stmt) {
  if (idle_.size() >= kMaxIdleStatements) {
    for (auto& [text, idle] : idle_) sqlite3_finalize(idle);
    idle_.clear();
  }
  idle_.emplace(sql, stmt);
}

}  // namespace cloud_server::sql
