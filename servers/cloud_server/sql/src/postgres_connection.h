// The PostgreSQL engine over libpq: statements prepared once per connection
// (by their SQL and the types of their parameters), parameters sent in binary
// with their types, results read as text. A connection lost outside a
// transaction is opened again by the next statement.
#pragma once

#include <libpq-fe.h>

#include <map>
#include <memory>
#include <string>

#include "cloud_server/sql/database.h"

namespace cloud_server::sql {

class PostgresConnection final : public Connection {
 public:
  static platform::Result<std::unique_ptr<PostgresConnection>> open(const std::string& uri);
  ~PostgresConnection() override;

  Engine engine() const override { return Engine::Postgres; }
  platform::Result<void> execScript(std::string_view sql) override;
  bool begin(Isolation level) override;
  bool commit() override;
  void rollback() override;
  std::unique_ptr<StatementEngine> prepare(std::string_view sql, std::string& error) override;

  // Runs sql (PostgreSQL placeholders) with parameters through a prepared
  // statement; the result, never null. Notes a failure in the transaction.
  PGresult* execute(const std::string& sql, const std::vector<Value>& parameters);

 private:
  explicit PostgresConnection(PGconn* conn) : conn_(conn) {}
  // Reconnects a lost connection when no transaction is open; false when the
  // database stays out of reach.
  bool reachable();
  // A command without parameters; false on failure (noted).
  bool command(const char* sql);

  PGconn* conn_;
  // Statement names by SQL and parameter types.
  std::map<std::string, std::string> prepared_;
  int nextName_ = 0;
};

// What a failed result's SQLSTATE means to the service.
Failure failureOfState(const char* sqlState);

}  // namespace cloud_server::sql
