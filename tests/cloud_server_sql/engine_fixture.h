// The fixture of the tests every engine passes: a fresh SQLite file in a new
// folder, or a fresh database on the test process's PostgreSQL cluster.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cloud_server/sql/database.h"
#include "postgres_cluster/postgres_cluster.h"

namespace sql_test {

using cloud_server::sql::Engine;

class EngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (GetParam() == Engine::Postgres) {
      auto* cluster = test_support::sharedPostgresCluster();
      if (!cluster) GTEST_SKIP() << test_support::postgresUnavailableReason();
      auto uri = cluster->createDatabase();
      ASSERT_TRUE(uri.ok()) << uri.error().message;
      target_ = uri.value();
    } else {
      char folder[] = "/tmp/th-sql-XXXXXX";
      ASSERT_NE(mkdtemp(folder), nullptr);
      folder_ = folder;
      target_ = folder_ + "/test.db";
    }
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  std::unique_ptr<cloud_server::sql::Connection> open(
      const cloud_server::sql::OpenOptions& options = {}) {
    auto connection = cloud_server::sql::openDatabase(target_, options);
    EXPECT_TRUE(connection.ok()) << connection.error().message;
    return connection ? std::move(connection.value()) : nullptr;
  }

  std::string target_;
  std::string folder_;
};

// A fresh PostgreSQL database and a SQLite file in a new folder, side by
// side, for what crosses the engines.
class SqliteAndPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* cluster = test_support::sharedPostgresCluster();
    if (!cluster) GTEST_SKIP() << test_support::postgresUnavailableReason();
    auto uri = cluster->createDatabase();
    ASSERT_TRUE(uri.ok()) << uri.error().message;
    auto pg = cloud_server::sql::openDatabase(uri.value());
    ASSERT_TRUE(pg.ok()) << pg.error().message;
    postgres_ = std::move(pg.value());
    char folder[] = "/tmp/th-sql-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    auto lite = cloud_server::sql::openDatabase(sqlitePath());
    ASSERT_TRUE(lite.ok()) << lite.error().message;
    sqlite_ = std::move(lite.value());
  }
  void TearDown() override {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  std::string sqlitePath() const { return folder_ + "/test.db"; }

  std::unique_ptr<cloud_server::sql::Connection> sqlite_;
  std::unique_ptr<cloud_server::sql::Connection> postgres_;
  std::string folder_;
};

inline std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
  return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

}  // namespace sql_test
