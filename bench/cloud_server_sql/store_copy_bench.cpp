// Moving a store of many documents from SQLite into PostgreSQL (a throw-away
// cluster on this machine): the time of the copy, its rows per second, and
// whether every table's count and checksum matched. The documents are those
// of the document bench (four index entries each), written straight into the
// file in one transaction. Usage: cloud_store_copy_bench [documents=100000]
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cloud_server/document_query.h"
#include "cloud_server/service_schema.h"
#include "cloud_server/sql/transaction.h"
#include "cloud_server/store_copy.h"
#include "postgres_cluster/postgres_cluster.h"

namespace {

using namespace cloud_server;
using Clock = std::chrono::steady_clock;

// Builds the source store in two stages: the schema components are migrated first, since the
// inserts need their tables, then one transaction writes the collection, the documents and their
// index rows. The first step that fails ends it with false, before the commit.
bool fill(sql::Connection& db, long documents) {
  for (const sql::Schema* component : schema::all()) {
    if (!sql::migrate(db, *component)) return false;
  }
  sql::Transaction transaction(db, sql::Isolation::Serializable);
  // The id is fixed at 1 because the document and index inserts below name collection 1 literally.
  sql::Statement collection(db,
                            "INSERT INTO doc_collections (id, db_name, name, created_at) "
                            "VALUES (1, 'league', 'matches', '2026-12-01T10:00:00.000Z')");
  if (collection.step() != sql::Step::Done) return false;
  for (long i = 0; i < documents; ++i) {
    platform::Json doc;
    // Ten consecutive documents share a player, while serial is unique and level and goals cycle.
    // For i = 123 the document holds player p12, serial 123, level 23 and goals 4.
    doc["player"] = "p" + std::to_string(i / 10);
    doc["serial"] = static_cast<double>(i);
    doc["level"] = static_cast<double>(i % 50);
    doc["stats"]["goals"] = static_cast<double>(i % 7);
    // Room for 24 hex digits and the closing NUL; i = 255 gives 22 zeros followed by ff, so each
    // document has its own oid.
    char oid[25];
    std::snprintf(oid, sizeof oid, "%024lx", i);
    sql::Statement insert(db,
                          "INSERT INTO doc_documents (collection_id, oid, owner, created_at, "
                          "updated_at, restricted, acl, body) VALUES (1, ?1, ?2, ?3, ?3, 0, '[]', "
                          "?4) RETURNING id");
    insert.bind(1, oid)
        .bind(2, "p" + std::to_string(i / 10))
        .bind(3, "2026-12-01T10:00:00.000Z")
        .bind(4, platform::writeJson(doc));
    // RETURNING makes a successful insert yield a row instead of Done, and the id in it ties the
    // index rows below to this document.
    if (insert.step() != sql::Step::Row) return false;
    const std::int64_t id = insert.integer(0);
    for (auto& [key, value] : documents::indexedMembers(doc)) {
      sql::Statement index(db,
                           "INSERT INTO doc_values (collection_id, key, kind, value, doc_id) "
                           "VALUES (1, ?1, ?2, ?3, ?4)");
      index.bind(1, key).bind(2, static_cast<std::int64_t>(value.kind)).bind(4, id);
      // The variant holds one type at a time, so at most one of these three lines binds parameter
      // 3.
      if (auto* d = std::get_if<double>(&value.value)) index.bindReal(3, *d);
      if (auto* s = std::get_if<std::string>(&value.value)) index.bind(3, *s);
      if (auto* n = std::get_if<std::int64_t>(&value.value)) index.bind(3, *n);
      if (index.step() != sql::Step::Done) return false;
    }
  }
  return transaction.commit();
}

}  // namespace

int main(int argc, char** argv) {
  // With a count of zero, or text that atol reads as zero, only the collection row is written.
  const long documents = argc > 1 ? std::atol(argv[1]) : 100000;
  auto* cluster = test_support::sharedPostgresCluster();
  // Without a PostgreSQL cluster the bench prints the reason and exits with 0, so this does not
  // count as a failure.
  if (!cluster) {
    std::printf("cloud_store_copy_bench: %s\n", test_support::postgresUnavailableReason().c_str());
    return 0;
  }
  char folder[] = "/tmp/th-copy-bench-XXXXXX";
  auto uri = cluster->createDatabase();
  // mkdtemp replaces the XXXXXX in place, so folder has to be a writable array and the file path
  // can only be built afterwards.
  if (!uri || !mkdtemp(folder)) return 1;
  const std::string file = std::string(folder) + "/store.db";
  {
    // The inner scope drops the filling connection before the file is opened again for the copy.
    auto source = sql::openDatabase(file);
    if (!source || !fill(*source.value(), documents)) {
      std::fprintf(stderr, "cloud_store_copy_bench: cannot fill the store\n");
      return 1;
    }
  }
  auto source = sql::openDatabase(file);
  auto target = sql::openDatabase(uri.value());
  if (!source || !target) return 1;
  // Only copyStore is timed; filling the store and opening both databases stay outside.
  const auto start = Clock::now();
  auto copied = copyStore(*source.value(), *target.value());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!copied) {
    std::printf("cloud_store_copy_bench: the copy failed: %s\n", copied.error().message.c_str());
    return 1;
  }
  // Sums the rows of every digest returned, so the rate is per table row, not per document.
  std::int64_t rows = 0;
  for (const TableDigest& digest : copied.value()) rows += digest.rows;
  std::printf(
      "documents %ld, rows %lld, copied and verified in %.2f s (%.0f rows/s); "
      "every count and checksum matched\n",
      documents, static_cast<long long>(rows), seconds, static_cast<double>(rows) / seconds);
  // With an error code remove_all reports a failed cleanup there instead of throwing, and the
  // result is ignored.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return 0;
}
