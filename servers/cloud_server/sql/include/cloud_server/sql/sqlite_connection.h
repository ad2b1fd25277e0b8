// The SQLite engine: one file, WAL, prepared statements kept for reuse. Its
// handle is there for what only SQLite has (an SQL function written in C++).
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

#include "cloud_server/sql/database.h"

namespace cloud_server::sql {

class SqliteConnection final : public Connection {
 public:
  static platform::Result<std::unique_ptr<SqliteConnection>> open(const std::string& path,
                                                                  const OpenOptions& options);
  ~SqliteConnection() override;

  sqlite3* handle() { return db_; }

  Engine engine() const override { return Engine::Sqlite; }
  platform::Result<void> execScript(std::string_view sql) override;
  bool begin(Isolation level) override;
  bool commit() override;
  void rollback() override;
  std::unique_ptr<StatementEngine> prepare(std::string_view sql, std::string& error) override;

  // A statement back from its user: kept for the next one of the same SQL.
  void release(const std::string& sql, sqlite3_stmt* stmt);

 private:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  bool run(const char* sql);
  bool switchToWal(int timeoutMs);

  sqlite3* db_;
  // Prepared statements not in use, by their SQL.
  std::multimap<std::string, sqlite3_stmt*> idle_;
};

}  // namespace cloud_server::sql
