/*
 * Brings a component's tables up to date and remembers how far they have come, one row per
 * component in schema_versions. migrate does all of it in one transaction: it takes the lock,
 * makes the version table if needed, reads the version held, runs the later steps and records the
 * newest. An error on the way returns before the commit, and the transaction then rolls back.
 */
#include "cloud_server/sql/schema.h"

#include <string>

#include "cloud_server/sql/transaction.h"

namespace cloud_server::sql {
namespace {

constexpr const char* kVersionTable =
    "CREATE TABLE IF NOT EXISTS schema_versions ("
    "component TEXT PRIMARY KEY, version BIGINT NOT NULL)";

// PostgreSQL: one migration at a time over every instance, held until the
// transaction ends. SQLite's IMMEDIATE transaction is that lock already.
constexpr PerEngine kMigrationLock{
    "SELECT 1",
    "SELECT pg_advisory_xact_lock(7361021377)",
};

// Needs schema_versions to exist already; a component without a row is at version 0.
platform::Result<int> readVersion(Connection& connection, std::string_view component) {
  Statement read(connection, "SELECT version FROM schema_versions WHERE component = ?1");
  read.bind(1, component);
  const Step step = read.step();
  if (step == Step::Failed) {
    return platform::Error{"cannot read the schema version: " + read.errorMessage()};
  }
  return step == Step::Row ? static_cast<int>(read.integer(0)) : 0;
}

}  // namespace

platform::Result<int> schemaVersion(Connection& connection, std::string_view component) {
  Statement table(connection,
                  PerEngine{"SELECT 1 FROM sqlite_master WHERE name = 'schema_versions'",
                            "SELECT 1 WHERE to_regclass('schema_versions') IS NOT NULL"});
  // Looks for the table first, because reading a missing one would fail and doom a transaction the
  // caller may have open.
  const Step step = table.step();
  if (step == Step::Failed) {
    return platform::Error{"cannot read the schema version: " + table.errorMessage()};
  }
  if (step == Step::Done) return 0;
  return readVersion(connection, component);
}

platform::Result<int> migrate(Connection& connection, const Schema& schema) {
  const std::string component(schema.component);
  // Takes the last step as the newest, so the steps must stand in ascending order.
  const int newest = schema.steps.empty() ? 0 : schema.steps.back().version;
  // READ COMMITTED gives each statement a fresh view in PostgreSQL, so after waiting for the lock
  // readVersion sees what the previous holder committed. A snapshot kept from the start of the
  // wait could show the old version and run its steps twice.
  Transaction transaction(connection, Isolation::ReadCommitted);
  if (!transaction.ok()) {
    return platform::Error{"cannot begin the schema change of " + component};
  }
  Statement lock(connection, kMigrationLock);
  if (lock.step() == Step::Failed) {
    return platform::Error{"cannot take the schema lock: " + lock.errorMessage()};
  }
  if (auto made = connection.execScript(kVersionTable); !made) {
    return platform::Error{"cannot keep schema versions: " + made.error().message};
  }
  auto held = readVersion(connection, component);
  if (!held) return held.error();
  const int version = held.value();
  if (version > newest) {
    return platform::Error{platform::ErrorKind::Unsupported,
                           "the database's " + component + " tables are at schema version " +
                               std::to_string(version) + ", newer than this service knows (" +
                               std::to_string(newest) + "): run a newer service"};
  }
  if (version == newest) return version;
  for (const SchemaStep& step : schema.steps) {
    // With version 1 held and steps 1 to 3, step 1 is skipped, 2 and 3 run, and 3 is recorded
    // below.
    if (step.version <= version) continue;
    if (auto ran = connection.execScript(connection.pick(step.sql)); !ran) {
      return platform::Error{"cannot bring the " + component + " tables to version " +
                             std::to_string(step.version) + ": " + ran.error().message};
    }
  }
  Statement record(connection,
                   "INSERT INTO schema_versions (component, version) VALUES (?1, ?2) "
                   "ON CONFLICT (component) DO UPDATE SET version = excluded.version");
  record.bind(1, component).bind(2, std::int64_t{newest});
  // The INSERT returns no rows, so Done is its only success, and commit() is tried only after
  // that.
  if (record.step() != Step::Done || !transaction.commit()) {
    return platform::Error{"cannot record the schema version of " + component + ": " +
                           record.errorMessage()};
  }
  return newest;
}

}  // namespace cloud_server::sql
