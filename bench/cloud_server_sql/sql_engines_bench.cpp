// The storage layer on its two engines, one connection each, as operations
// per second and the ratio PostgreSQL / SQLite measured in the same run: a
// read of one row by its key (of 10,000), a one-row insert outside a
// transaction, and a serializable transaction that reads a row and writes it
// back. PostgreSQL is a throw-away cluster on this machine, durability off
// (as in the tests); SQLite is a file with WAL and NORMAL sync (as the
// service runs it). Usage: cloud_sql_bench [runs=3]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "cloud_server/sql/database.h"
#include "cloud_server/sql/transaction.h"
#include "postgres_cluster/postgres_cluster.h"

namespace {

using namespace cloud_server::sql;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 10000;

bool must(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "cloud_sql_bench: %s failed\n", what);
  return ok;
}

bool seed(Connection& db) {
  if (!must(db.execScript(db.pick({"CREATE TABLE kv (id INTEGER PRIMARY KEY, n BIGINT, t TEXT)",
                                   "CREATE TABLE kv (id BIGINT PRIMARY KEY, n BIGINT, t TEXT)"}))
                .ok(),
            "create")) {
    return false;
  }
  Transaction transaction(db, Isolation::ReadCommitted);
  for (std::int64_t i = 1; i <= kRows; ++i) {
    Statement insert(db, "INSERT INTO kv (id, n, t) VALUES (?1, 0, ?2)");
    insert.bind(1, i).bind(2, "row " + std::to_string(i));
    if (!must(insert.step() == Step::Done, "seed")) return false;
  }
  return must(transaction.commit(), "seed commit");
}

// Operations per second of op over about a quarter of a second.
double rate(const std::function<bool(std::int64_t)>& op) {
  const auto start = Clock::now();
  std::int64_t n = 0;
  while (Clock::now() - start < std::chrono::milliseconds(250)) {
    for (int i = 0; i < 50; ++i, ++n) {
      if (!op(n)) return 0;
    }
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rates {
  double read = 0, insert = 0, transaction = 0;
};

Rates measure(Connection& db, std::int64_t& nextId) {
  Rates r;
  r.read = rate([&](std::int64_t n) {
    Statement s(db, "SELECT n, t FROM kv WHERE id = ?1");
    s.bind(1, n % kRows + 1);
    return s.step() == Step::Row;
  });
  r.insert = rate([&](std::int64_t) {
    Statement s(db, "INSERT INTO kv (id, n, t) VALUES (?1, 1, 'new')");
    s.bind(1, nextId++);
    return s.step() == Step::Done;
  });
  r.transaction = rate([&](std::int64_t n) {
    return runTransaction(db, Isolation::Serializable, [&](Transaction& tx) {
      Statement read(db, "SELECT n FROM kv WHERE id = ?1");
      read.bind(1, n % kRows + 1);
      if (read.step() != Step::Row) return false;
      Statement write(db, "UPDATE kv SET n = ?2 WHERE id = ?1");
      write.bind(1, n % kRows + 1).bind(2, read.integer(0) + 1);
      return write.step() == Step::Done && tx.commit();
    });
  });
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  auto* cluster = test_support::sharedPostgresCluster();
  if (!cluster) {
    std::printf("cloud_sql_bench: %s\n", test_support::postgresUnavailableReason().c_str());
    return 0;
  }
  auto uri = cluster->createDatabase();
  char folder[] = "/tmp/th-sql-bench-XXXXXX";
  if (!uri || !mkdtemp(folder)) return 1;
  auto pg = openDatabase(uri.value());
  auto lite = openDatabase(std::string(folder) + "/bench.db");
  if (!pg || !lite || !seed(*pg.value()) || !seed(*lite.value())) return 1;

  std::int64_t pgId = kRows + 1, liteId = kRows + 1;
  std::printf("%-4s %28s %28s %28s\n", "run", "read/s sqlite pg ratio", "insert/s sqlite pg ratio",
              "txn/s sqlite pg ratio");
  for (int run = 1; run <= runs; ++run) {
    const Rates s = measure(*lite.value(), liteId);
    const Rates p = measure(*pg.value(), pgId);
    std::printf("%-4d %9.0f %9.0f %8.3f %9.0f %9.0f %8.3f %9.0f %9.0f %8.3f\n", run, s.read, p.read,
                p.read / s.read, s.insert, p.insert, p.insert / s.insert, s.transaction,
                p.transaction, p.transaction / s.transaction);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
