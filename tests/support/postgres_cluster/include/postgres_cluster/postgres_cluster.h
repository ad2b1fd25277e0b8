// A throw-away PostgreSQL cluster for tests: initdb into a new folder under
// /tmp, the server on a free port of 127.0.0.1 (its socket in the folder),
// durability off for speed. As root (sessions and CI run as root, and the
// server refuses to) the folder belongs to the user "postgres" and the
// programs run as that user. The server is told to end when the test process
// does, so a crashed test leaves no server behind.
//
// Without the server's programs (Debian "postgresql"), start() fails with a
// reason and a test skips:
//
//   auto* cluster = test_support::sharedPostgresCluster();
//   if (!cluster) GTEST_SKIP() << test_support::postgresUnavailableReason();
//   auto uri = cluster->createDatabase();   // a fresh, empty database
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/core/result.h"

namespace test_support {

class PostgresCluster {
 public:
  static platform::Result<std::unique_ptr<PostgresCluster>> start();
  ~PostgresCluster();  // stops the server and removes the folder
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  int port() const { return port_; }
  // The server's process (the one its backends fork from), -1 while stopped.
  pid_t serverPid() const { return server_; }
  // postgresql://postgres@127.0.0.1:PORT/database
  std::string uri(const std::string& database = "postgres") const;
  // A new empty database; its URI.
  platform::Result<std::string> createDatabase();

  // Stops the server (fast shutdown) and starts it again on the same port and
  // data: for tests of an outage.
  platform::Result<void> stopServer();
  platform::Result<void> startServer();

 private:
  PostgresCluster() = default;
  platform::Result<void> launch();

  std::string folder_;
  std::string binDir_;
  int port_ = 0;
  pid_t server_ = -1;
  int databases_ = 0;
};

// One cluster for the whole test process, started on first use; null when it
// cannot start (postgresUnavailableReason says why).
PostgresCluster* sharedPostgresCluster();
std::string postgresUnavailableReason();

// The database of a test of the cloud service: the SQLite file sqlitePath,
// or, when the environment variable TH_CLOUD_TEST_DB is "postgres" (how the
// build runs the service's tests a second time), a new database of the
// shared cluster. An error of kind NotFound says why PostgreSQL was asked for
// and is not there (a test skips); any other, that it could not be set up.
platform::Result<std::string> cloudTestDatabase(const std::string& sqlitePath);

}  // namespace test_support

// In a fixture's SetUp, for what cloudTestDatabase gave: skips the test when
// PostgreSQL was asked for and is not installed, fails it when the database
// could not be made.
#define TH_REQUIRE_CLOUD_DATABASE(database)                                        \
  do {                                                                             \
    if (!(database) && (database).error().kind == platform::ErrorKind::NotFound) { \
      GTEST_SKIP() << (database).error().message;                                  \
    }                                                                              \
    ASSERT_TRUE((database).ok()) << (database).error().message;                    \
  } while (false)

namespace test_support {}  // namespace test_support
