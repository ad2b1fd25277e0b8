// The service's own tables on both engines: every component migrates, the
// same indexes exist on both, a SQLite file from before schema versions adopts
// them unchanged, and PostgreSQL's distance function agrees with the C++ one.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "cloud_server/document_query.h"
#include "cloud_server/service_schema.h"
#include "engine_fixture.h"

namespace sql_test {
namespace {

using namespace cloud_server;
using sql::Connection;
using sql::Statement;
using sql::Step;

void migrateAll(Connection& db) {
  for (const sql::Schema* component : schema::all()) {
    auto migrated = sql::migrate(db, *component);
    ASSERT_TRUE(migrated.ok()) << component->component << ": " << migrated.error().message;
    EXPECT_EQ(migrated.value(), component->steps.back().version);
  }
}

std::set<std::string> namedIndexes(Connection& db) {
  Statement rows(
      db, sql::PerEngine{"SELECT name FROM sqlite_master WHERE type = 'index' "
                         "AND name NOT LIKE 'sqlite_autoindex%'",
                         "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() "
                         "AND indexname NOT LIKE '%_pkey' AND indexname NOT LIKE '%_key'"});
  std::set<std::string> names;
  while (rows.step() == Step::Row) names.insert(rows.text(0));
  return names;
}

using ServiceSchema = EngineTest;

TEST_P(ServiceSchema, EveryComponentMigratesOnceAndEveryTableIsThere) {
  auto db = open();
  ASSERT_TRUE(db);
  migrateAll(*db);
  migrateAll(*db);
  for (const schema::Table& table : schema::tables()) {
    Statement count(*db, "SELECT COUNT(*) FROM " + std::string(table.name));
    EXPECT_EQ(count.step(), Step::Row) << table.name << ": " << count.errorMessage();
    EXPECT_EQ(count.integer(0), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ServiceSchema,
                         ::testing::Values(sql::Engine::Sqlite, sql::Engine::Postgres), engineName);

class BothEngines : public SqliteAndPostgres {};

TEST_F(BothEngines, TheSameIndexesExistOnBoth) {
  migrateAll(*sqlite_);
  migrateAll(*postgres_);
  std::set<std::string> expected = namedIndexes(*sqlite_);
  // Stand-ins for what SQLite holds in a column's definition: the NOCASE
  // unique email, and the primary key over the untyped document value.
  expected.insert({"users_email", "doc_values_by_number", "doc_values_by_text"});
  EXPECT_EQ(namedIndexes(*postgres_), expected);
  EXPECT_GE(expected.size(), 19u);
}

TEST_F(BothEngines, PostgresReckonsDistancesAsTheService) {
  migrateAll(*postgres_);
  const documents::GeoPoint points[][2] = {
      {{52.52, 13.405}, {48.8566, 2.3522}}, {{0, 0}, {0, 0}},
      {{-33.87, 151.21}, {40.71, -74.0}},   {{89.9, 10}, {-89.9, -170}},
      {{10, 179.9}, {10, -179.9}},
  };
  for (const auto& pair : points) {
    Statement distance(*postgres_, "SELECT doc_distance_km(?1, ?2, ?3, ?4)");
    distance.bindReal(1, pair[0].lat)
        .bindReal(2, pair[0].lng)
        .bindReal(3, pair[1].lat)
        .bindReal(4, pair[1].lng);
    ASSERT_EQ(distance.step(), Step::Row) << distance.errorMessage();
    EXPECT_NEAR(distance.real(0), documents::distanceKm(pair[0], pair[1]), 1e-9);
  }
  Statement absent(*postgres_, "SELECT doc_distance_km(NULL, 1, 2, 3) IS NULL");
  ASSERT_EQ(absent.step(), Step::Row);
  EXPECT_EQ(absent.integer(0), 1);
}

TEST(SqliteFileBeforeVersions, AdoptsTheFirstStepsUnchanged) {
  char folder[] = "/tmp/th-sql-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/old.db";
  {
    auto db = sql::openDatabase(path);
    ASSERT_TRUE(db.ok());
    std::ifstream in(CLOUD_SERVER_SQL_DATA_DIR "/store_before_versions.sql");
    const std::string script((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_FALSE(script.empty());
    ASSERT_TRUE(db.value()->execScript(script).ok());
  }
  auto db = sql::openDatabase(path);
  ASSERT_TRUE(db.ok());
  migrateAll(*db.value());
  for (const schema::Table& table : schema::tables()) {
    // The fixture's rows: one in each table but these (the console's tables
    // and the login failures came after it).
    const std::int64_t rows = table.name == "doc_values" ? 2
                              : table.name == "push_channel_users" || table.name == "doc_rules" ||
                                      table.name.starts_with("facebook") ||
                                      table.name.starts_with("console_") ||
                                      table.name == "login_failures"
                                  ? 0
                                  : 1;
    Statement count(*db.value(), "SELECT COUNT(*) FROM " + std::string(table.name));
    ASSERT_EQ(count.step(), Step::Row) << table.name;
    EXPECT_EQ(count.integer(0), rows) << table.name;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace sql_test
