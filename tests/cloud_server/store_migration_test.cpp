// orvane-server and its database as an operator meets them: the store of a
// service on its SQLite file moved into PostgreSQL by --migrate-from, every
// player still able to log in there and the console's operators and audit
// with them; and a database whose tables are newer
// than the service refused at the start, untouched.
#include <fstream>

#include "cloud_server/operator_store.h"
#include "cloud_server/sql/database.h"
#include "cloud_test_support.h"
#include "postgres_cluster/postgres_cluster.h"
#include "signed_requests.h"
#include "test_support/child_process.h"

namespace cloud_test {
namespace {

using test_support::ChildProcess;
using test_support::readFile;

// Holds at most one running server at a time. A test ends the server with SIGTERM before it calls
// start again or opens the database file itself.
class OrvaneServerDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream keys(dir.file("keys"));
    keys << kApiKey << "\n" << kSecretKey << "\n";
  }
  // Starts orvane-server on db; its REST base, or "" when it did not start.
  std::string start(const std::string& db, const std::string& name) {
    // The name keeps the files of two starts apart. If it were reused, waitForFile could find the
    // port file of the earlier server and the test would speak to a port nobody listens on.
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVANE_SERVER_PATH, "--port", "0", "--port-file",
                                 dir.file(name + ".port"), "--db", db, "--keys-file",
                                 dir.file("keys"), "--argon-memory-kib", "1024"},
        dir.file(name + ".out"));
    const std::string port = test_support::waitForFile(dir.file(name + ".port"));
    if (port.empty()) return {};
    return "http://127.0.0.1:" + std::to_string(std::stoi(port)) + "/Orvane_API_SERVER/cloud/";
  }

  // Declared before the server, so it is destroyed after it.
  TempDir dir;
  std::unique_ptr<ChildProcess> server;
};

// Fills a SQLite store through the service and the operator store, stops the service, migrates,
// then checks the copy twice: directly through the operator store, and by logging each player in
// on a server running on PostgreSQL.
TEST_F(OrvaneServerDatabase, MigrateFromMovesEveryPlayerIntoPostgres) {
  auto* cluster = test_support::sharedPostgresCluster();
  if (!cluster) GTEST_SKIP() << test_support::postgresUnavailableReason();
  const std::string file = dir.file("cloud.db");
  std::string base = start(file, "sqlite");
  ASSERT_FALSE(base.empty()) << readFile(dir.file("sqlite.out"));
  // One plain name, one that would break a statement built by pasting text together, and one with
  // a two-byte UTF-8 letter. The emails come from the length in bytes, here 3, 27 and 7, so they
  // differ and no create is refused for a duplicate.
  for (const char* name : {"ann", "bob'); DROP TABLE users; --", "c\xc3\xa9line"}) {
    Answer created = sendOne(signedRequest(
        base, "POST", "1.0/user",
        userBody({{"userName", name},
                  {"password", std::string("pw-") + name},
                  {"email", std::to_string(std::string(name).size()) + "@example.com"}})));
    ASSERT_EQ(created.status, 200) << created.body;
  }
  EXPECT_EQ(server->end(SIGTERM), 0);
  const cloud_server::AuditEntry audit{
      "2026-01-02T03:04:05.000Z", "ops", "lock player", "ann", R"({"locked":false})",
      R"({"locked":true})"};
  {
    // Written straight into the file, since no console runs here. The hash is not used for a
    // login, only compared as text after the move. The scope closes the store before the migration
    // reads the file.
    auto operators = cloud_server::OperatorStore::open(file);
    ASSERT_TRUE(operators.ok()) << operators.error().message;
    ASSERT_TRUE(operators.value()
                    ->put({"ops", "$argon2id$stand-in", cloud_server::OperatorRole::Admin, "t"})
                    .ok());
    ASSERT_TRUE(operators.value()->addAudit(audit).ok());
  }

  const std::string uri = cluster->createDatabase().value();
  // The password is added to the address only for this run, so that the report can be searched for
  // it below.
  ChildProcess migrate({ORVANE_SERVER_PATH, "--migrate-from", file, "--db", uri + "?password=pw"},
                       dir.file("migrate.out"));
  EXPECT_EQ(migrate.wait(), 0);
  const std::string report = readFile(dir.file("migrate.out"));
  // Three rows for the three accounts created above.
  EXPECT_NE(report.find("  users: 3 rows, checksum "), std::string::npos) << report;
  EXPECT_NE(report.find("every count and checksum is the same"), std::string::npos) << report;
  EXPECT_EQ(report.find("password=pw"), std::string::npos) << report;
  {
    auto operators = cloud_server::OperatorStore::open(uri);
    ASSERT_TRUE(operators.ok()) << operators.error().message;
    auto ops = operators.value()->find("ops");
    ASSERT_TRUE(ops.has_value());
    EXPECT_EQ(ops->passwordHash, "$argon2id$stand-in");
    EXPECT_EQ(ops->role, cloud_server::OperatorRole::Admin);
    const auto entries = operators.value()->recentAudit(10);
    // Exactly one entry: the audit record was neither lost nor copied twice, and the migration
    // added none of its own.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].target, audit.target);
    EXPECT_EQ(entries[0].after, audit.after);
  }

  base = start(uri, "postgres");
  ASSERT_FALSE(base.empty()) << readFile(dir.file("postgres.out"));
  // The same names and passwords as at the creation, so a login succeeds only if both the name and
  // the password hash arrived unchanged.
  for (const char* name : {"ann", "bob'); DROP TABLE users; --", "c\xc3\xa9line"}) {
    Answer login = sendOne(
        signedRequest(base, "POST", "1.0/user/authenticateAndCreateSession",
                      userBody({{"userName", name}, {"password", std::string("pw-") + name}})));
    EXPECT_EQ(login.status, 200) << name << ": " << login.body;
  }
  // A new account there takes an id after the copied ones.
  EXPECT_EQ(
      sendOne(
          signedRequest(
              base, "POST", "1.0/user",
              userBody({{"userName", "dan"}, {"password", "pw"}, {"email", "dan@example.com"}})))
          .status,
      200);
  EXPECT_EQ(server->end(SIGTERM), 0);
  EXPECT_NE(readFile(dir.file("postgres.out")).find("data in " + uri), std::string::npos);
}

// Stops and starts the shared PostgreSQL server under a running service. The service process stays
// the same throughout, so it has to replace its broken connections itself.
TEST_F(OrvaneServerDatabase, ServesAgainAfterPostgresRestartsWithoutARestartOfItsOwn) {
  auto* cluster = test_support::sharedPostgresCluster();
  if (!cluster) GTEST_SKIP() << test_support::postgresUnavailableReason();
  const std::string base = start(cluster->createDatabase().value(), "postgres");
  ASSERT_FALSE(base.empty()) << readFile(dir.file("postgres.out"));
  // The email is built from the name, so a new name is enough to make a new account.
  auto create = [&](const std::string& name) {
    return sendOne(signedRequest(
        base, "POST", "1.0/user",
        userBody({{"userName", name}, {"password", "pw"}, {"email", name + "@example.com"}})));
  };
  ASSERT_EQ(create("before").status, 200);

  platform::HttpRequest healthCheck;
  healthCheck.url = base.substr(0, base.find("/Orvane_API_SERVER/")) + "/health";
  EXPECT_EQ(sendOne(healthCheck).status, 200);

  ASSERT_TRUE(cluster->stopServer().ok());
  // During the outage a request is a fault, never a success it did not have,
  // and the health check tells a balancer to send nothing here.
  const Answer during = create("during");
  EXPECT_EQ(during.status, 500) << during.body;
  EXPECT_EQ(during.appErrorCode(), 1900);
  EXPECT_EQ(sendOne(healthCheck).status, 503);
  ASSERT_TRUE(cluster->startServer().ok());
  // The check's own connection finds the old one gone once, then connects again.
  int healthy = 0;
  // The comparison is stored as 0 or 1, and the loop stops at the first 200, after at most five
  // tries.
  for (int i = 0; i < 5 && healthy == 0; ++i) healthy = sendOne(healthCheck).status == 200;
  EXPECT_EQ(healthy, 1);

  // Each of its connections finds the old one gone once, then connects again.
  int answered = 0;
  // A new name on each try: if a create were stored but answered with a fault, repeating its name
  // would be refused as taken and hide the recovery.
  for (int i = 0; i < 20 && answered == 0; ++i) {
    if (create("after" + std::to_string(i)).status == 200) ++answered;
  }
  EXPECT_EQ(answered, 1);
  Answer count = sendOne(signedRequest(base, "GET", "1.0/user/count/all", ""));
  EXPECT_EQ(count.status, 200) << count.body;
  // The account made before the outage must still be there, with its password.
  Answer login = sendOne(signedRequest(base, "POST", "1.0/user/authenticateAndCreateSession",
                                       userBody({{"userName", "before"}, {"password", "pw"}})));
  EXPECT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(server->end(SIGTERM), 0);
}

// Lets the service create its tables, raises one component's recorded version far above its own,
// and expects the next start to exit without changing it.
TEST_F(OrvaneServerDatabase, ADatabaseNewerThanTheServiceIsRefusedUntouched) {
  const std::string file = dir.file("cloud.db");
  ASSERT_FALSE(start(file, "first").empty());
  EXPECT_EQ(server->end(SIGTERM), 0);
  {
    // The scope closes this connection before the service opens the same file.
    auto db = cloud_server::sql::openDatabase(file);
    ASSERT_TRUE(db.ok());
    cloud_server::sql::Statement future(
        *db.value(), "UPDATE schema_versions SET version = 99 WHERE component = 'accounts'");
    ASSERT_EQ(future.step(), cloud_server::sql::Step::Done);
    // An UPDATE that matches no row also ends as Done, so the count of changed rows is what shows
    // that the version was really raised.
    EXPECT_EQ(future.changes(), 1);
  }
  // No port file is asked for, because this process must exit with 2, the same status as for a bad
  // option.
  ChildProcess refused(
      {ORVANE_SERVER_PATH, "--port", "0", "--db", file, "--keys-file", dir.file("keys")},
      dir.file("refused.out"));
  EXPECT_EQ(refused.wait(), 2);
  auto db = cloud_server::sql::openDatabase(file);
  ASSERT_TRUE(db.ok());
  cloud_server::sql::Statement version(
      *db.value(), "SELECT version FROM schema_versions WHERE component = 'accounts'");
  ASSERT_EQ(version.step(), cloud_server::sql::Step::Row);
  // Still 99: the service did not write its own version over the newer one.
  EXPECT_EQ(version.integer(0), 99);
}

}  // namespace
}  // namespace cloud_test
