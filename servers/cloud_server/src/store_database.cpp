/*
 * Hands a store a connection whose tables are already migrated, or an error naming the component
 * and the database, and builds the SQL that unpacks a bound JSON array into rows on either engine.
 */
#include "store_database.h"

namespace cloud_server {

platform::Result<std::unique_ptr<sql::Connection>> openStore(const std::string& target,
                                                             const sql::Schema& component) {
  auto db = sql::openDatabase(target);
  if (!db) return db.error();
  auto migrated = sql::migrate(*db.value(), component);
  if (!migrated) {
    return platform::Error{migrated.error().kind, "cannot set up the tables of " +
                                                      std::string(component.component) + " in " +
                                                      sql::describeTarget(target) + ": " +
                                                      migrated.error().message};
  }
  // The unique_ptr cannot be copied, so it is moved out of the Result.
  return std::move(db.value());
}

std::string jsonTexts(const sql::Connection& db, int parameter) {
  // Parameter 2 gives the mark "?2", so the caller must bind the array under that same number.
  const std::string mark = "?" + std::to_string(parameter);
  return db.engine() == sql::Engine::Sqlite
             ? "SELECT value FROM json_each(" + mark + ")"
             : "SELECT json_array_elements_text(CAST(" + mark + " AS json))";
}

}  // namespace cloud_server
