#include <gtest/gtest.h>

#include "cloud_server/sql/database.h"
#include "cloud_server/sql/placeholders.h"

namespace {

using cloud_server::sql::describeTarget;
using cloud_server::sql::isPostgresTarget;
using cloud_server::sql::postgresPlaceholders;

TEST(PostgresPlaceholders, NumbersAsSqliteDoesOutsideQuotesAndComments) {
  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT 1", "SELECT 1"},
      {"a = ?1 AND b = ?2 OR c = ?1", "a = $1 AND b = $2 OR c = $1"},
      {"? ? ?", "$1 $2 $3"},
      // A bare one after numbered ones takes the largest so far plus one.
      {"?3, ?, ?1, ?", "$3, $4, $1, $5"},
      {"?12", "$12"},
      {"x = '?1' AND y = ?1", "x = '?1' AND y = $1"},
      {"x = 'it''s ?' AND y = ?", "x = 'it''s ?' AND y = $1"},
      {"\"odd?name\" = ?", "\"odd?name\" = $1"},
      {"a -- what? ?1\n= ?", "a -- what? ?1\n= $1"},
      {"a /* ? */ = ?", "a /* ? */ = $1"},
      {"'unterminated ?", "'unterminated ?"},
      {"-- only a comment ?", "-- only a comment ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(postgresPlaceholders(c.sql), c.expected) << c.sql;
}

TEST(DatabaseTarget, UrisArePostgresAndShownWithoutTheirPassword) {
  struct Case {
    const char* target;
    bool postgres;
    const char* shown;
  };
  const Case cases[] = {
      {"orvane-cloud.db", false, "orvane-cloud.db"},
      {"/tmp/postgresql://x", false, "/tmp/postgresql://x"},
      {"postgresql://db.example:5432/orvane", true, "postgresql://db.example:5432/orvane"},
      {"postgres://svc@h/d", true, "postgres://svc@h/d"},
      {"postgresql://svc:s3cr%40t@10.0.0.5:5433/orvane", true,
       "postgresql://svc@10.0.0.5:5433/orvane"},
      {"postgresql://svc:pw@h/d?sslmode=require&password=pw2&connect_timeout=5", true,
       "postgresql://svc@h/d?sslmode=require&connect_timeout=5"},
      {"postgresql://h/d?password=only", true, "postgresql://h/d"},
      {"postgresql://svc:p@ss@h/d", true, "postgresql://svc@h/d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isPostgresTarget(c.target), c.postgres) << c.target;
    EXPECT_EQ(describeTarget(c.target), c.shown) << c.target;
  }
}

}  // namespace
