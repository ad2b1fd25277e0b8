// Copying a SQLite store into an empty PostgreSQL database: every row arrives
// (counts and checksums per table match, hostile texts, bytes and extreme
// numbers included), new rows get ids after the copied ones, and a target
// that holds data is refused untouched.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "cloud_server/sql/transaction.h"
#include "cloud_server/store_copy.h"
#include "engine_fixture.h"

namespace sql_test {
namespace {

using namespace cloud_server;
using sql::Statement;
using sql::Step;

class StoreCopy : public SqliteAndPostgres {
 protected:
  void SetUp() override {
    SqliteAndPostgres::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A store as the service made it before schema versions, and more.
    std::ifstream in(CLOUD_SERVER_SQL_DATA_DIR "/store_before_versions.sql");
    const std::string script((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    ASSERT_TRUE(sqlite_->execScript(script).ok());
  }
  // Documents with index values of every kind, users with hostile names.
  void addRows(int documents) {
    sql::Transaction transaction(*sqlite_, sql::Isolation::Serializable);
    for (int i = 0; i < documents; ++i) {
      Statement doc(*sqlite_,
                    "INSERT INTO doc_documents (collection_id, oid, owner, created_at, updated_at, "
                    "lat, lng, restricted, acl, body) VALUES (1, ?1, ?2, 't', 't', ?3, NULL, 0, "
                    "'[]', ?4) RETURNING id");
      char oid[25];
      std::snprintf(oid, sizeof oid, "%024d", i + 100);
      doc.bind(1, oid).bind(2, i % 3 ? "ann" : "b\xc3\xa9la'; --").bindReal(3, i * 0.1);
      doc.bind(4, "{\"n\":" + std::to_string(i) + "}");
      ASSERT_EQ(doc.step(), Step::Row) << doc.errorMessage();
      const std::int64_t id = doc.integer(0);
      const sql::Value values[] = {i * 1.5e300, std::string("t\"ext ") + std::to_string(i),
                                   std::int64_t{i % 2}, std::int64_t{0}};
      for (std::int64_t kind = 0; kind < 4; ++kind) {
        Statement value(*sqlite_,
                        "INSERT INTO doc_values (collection_id, key, kind, value, doc_id) "
                        "VALUES (1, ?1, ?2, ?3, ?4)");
        value.bind(1, "k" + std::to_string(kind)).bind(2, kind).bindValue(3, values[kind]);
        value.bind(4, id);
        ASSERT_EQ(value.step(), Step::Done) << value.errorMessage();
      }
    }
    Statement user(*sqlite_,
                   "INSERT INTO users (user_name, email, password_hash, created_on, profile) "
                   "VALUES ('Robert\"); DROP TABLE users;--', 'r@x', 'h', 't', NULL)");
    ASSERT_EQ(user.step(), Step::Done);
    Statement session(*sqlite_, "INSERT INTO sessions VALUES (?1, 2, 't')");
    session.bindBlob(1, std::string("\0\xff\x01\\x00", 6));
    ASSERT_EQ(session.step(), Step::Done);
    ASSERT_TRUE(transaction.commit());
  }

  std::int64_t count(sql::Connection& db, const std::string& table) {
    Statement s(db, "SELECT COUNT(*) FROM " + table);
    return s.step() == Step::Row ? s.integer(0) : -1;
  }
};

TEST_F(StoreCopy, EveryRowArrivesAndTheChecksumsMatch) {
  addRows(500);
  auto copied = copyStore(*sqlite_, *postgres_);
  ASSERT_TRUE(copied.ok()) << copied.error().message;
  ASSERT_EQ(copied->size(), schema::tables().size());
  std::int64_t rows = 0;
  for (const TableDigest& digest : copied.value()) {
    const auto& table =
        *std::find_if(schema::tables().begin(), schema::tables().end(),
                      [&](const schema::Table& t) { return t.name == digest.table; });
    auto there = digestTable(*postgres_, table);
    ASSERT_TRUE(there.ok()) << there.error().message;
    EXPECT_EQ(there->rows, digest.rows) << digest.table;
    EXPECT_EQ(there->checksum, digest.checksum) << digest.table;
    EXPECT_EQ(digest.checksum.size(), 64u);
    rows += digest.rows;
  }
  EXPECT_EQ(count(*postgres_, "doc_values"), 2 + 4 * 500);
  EXPECT_EQ(count(*postgres_, "users"), 2);
  EXPECT_GT(rows, 2500);

  // A new row takes an id after the copied ones.
  Statement user(*postgres_,
                 "INSERT INTO users (user_name, email, password_hash, created_on) "
                 "VALUES ('new', 'n@x', 'h', 't') RETURNING id");
  ASSERT_EQ(user.step(), Step::Row) << user.errorMessage();
  EXPECT_EQ(user.integer(0), 3);

  // The checksum sees a change of one value.
  const auto& values = *std::find_if(schema::tables().begin(), schema::tables().end(),
                                     [](const schema::Table& t) { return t.name == "doc_values"; });
  auto before = digestTable(*postgres_, values);
  Statement change(*postgres_, "UPDATE doc_values SET num = num + 1 WHERE doc_id = 2 AND kind = 2");
  ASSERT_EQ(change.step(), Step::Done);
  EXPECT_EQ(change.changes(), 1);
  auto after = digestTable(*postgres_, values);
  EXPECT_EQ(after->rows, before->rows);
  EXPECT_NE(after->checksum, before->checksum);
}

TEST_F(StoreCopy, ATargetHoldingDataIsRefusedUntouched) {
  ASSERT_TRUE(copyStore(*sqlite_, *postgres_).ok());
  auto again = copyStore(*sqlite_, *postgres_);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("holds rows already"), std::string::npos)
      << again.error().message;
  EXPECT_EQ(count(*postgres_, "users"), 1);
  EXPECT_EQ(count(*postgres_, "doc_values"), 2);
}

TEST_F(StoreCopy, TheCommandTellsEachTableAndRefusesAMissingFile) {
  sqlite_.reset();
  const std::string uri = test_support::sharedPostgresCluster()->createDatabase().value();
  std::ostringstream missing;
  EXPECT_EQ(runStoreCopy(folder_ + "/absent.db", uri, missing), 1);
  EXPECT_NE(missing.str().find("no SQLite store at"), std::string::npos) << missing.str();
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/absent.db"));

  std::ostringstream out;
  // A password in the URI is never shown.
  EXPECT_EQ(runStoreCopy(sqlitePath(), uri + "?password=sekrit", out), 0) << out.str();
  EXPECT_NE(out.str().find("  users: 1 rows, checksum "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("every count and checksum is the same"), std::string::npos);
  EXPECT_EQ(out.str().find("sekrit"), std::string::npos) << out.str();

  std::ostringstream again;
  EXPECT_EQ(runStoreCopy(sqlitePath(), uri, again), 1);
  EXPECT_NE(again.str().find("was left as it was"), std::string::npos) << again.str();
}

}  // namespace
}  // namespace sql_test
