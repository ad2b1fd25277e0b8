// How a store opens its database, on both engines: its tables made at their
// newest version, a database newer than the service refused at the start,
// and the list of names a request sends as JSON read back exactly.
#include <gtest/gtest.h>

#include <set>

#include "cloud_server/service_schema.h"
#include "engine_fixture.h"
#include "store_database.h"

namespace sql_test {
namespace {

using namespace cloud_server;

using StoreDatabase = EngineTest;

TEST_P(StoreDatabase, OpensAtTheNewestVersionAndRefusesANewerOne) {
  {
    auto store = openStore(target_, schema::rewards());
    ASSERT_TRUE(store.ok()) << store.error().message;
    EXPECT_EQ(sql::schemaVersion(*store.value(), "rewards").value(), 1);
    sql::Statement future(*store.value(),
                          "UPDATE schema_versions SET version = 7 WHERE component = 'rewards'");
    ASSERT_EQ(future.step(), sql::Step::Done);
  }
  auto refused = openStore(target_, schema::rewards());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("version 7, newer than this service knows (1)"),
            std::string::npos)
      << refused.error().message;
  // Its message names the database without a password.
  EXPECT_EQ(refused.error().message.find("password"), std::string::npos);
}

TEST_P(StoreDatabase, ReadsTheTextsOfAJsonListExactly) {
  auto db = open();
  ASSERT_TRUE(db);
  sql::Statement names(*db, "SELECT COUNT(*) FROM (" + jsonTexts(*db, 1) + ") t");
  names.bind(1, R"(["ann","b\"o'b","\u00e9l\u00e8ve","; DROP TABLE x"])");
  ASSERT_EQ(names.step(), sql::Step::Row) << names.errorMessage();
  EXPECT_EQ(names.integer(0), 4);

  sql::Statement each(*db, jsonTexts(*db, 1));
  each.bind(1, R"(["ann","b\"o'b","\u00e9l\u00e8ve","; DROP TABLE x"])");
  std::set<std::string> seen;
  while (each.step() == sql::Step::Row) seen.insert(each.text(0));
  EXPECT_EQ(seen,
            (std::set<std::string>{"ann", "b\"o'b", "\xc3\xa9l\xc3\xa8ve", "; DROP TABLE x"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreDatabase,
                         ::testing::Values(sql::Engine::Sqlite, sql::Engine::Postgres), engineName);

}  // namespace
}  // namespace sql_test
