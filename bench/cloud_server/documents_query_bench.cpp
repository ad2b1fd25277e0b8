// A benchmark of the document store of the local cloud service, through the
// real client over HTTP on loopback, as ratios measured within one run:
// findDocumentsByQuery with one condition on one key at 10 thousand and at
// 1 million documents, against getAllGamesCount on the same service (the HTTP
// and signing floor): the growth between the two sizes and the 1-million time
// over the floor. The key "serial" selects one document; "player" selects
// ten, to show what the size of the answer adds.
//
// The documents go straight into the service's file in bulk, in one
// transaction: the rows and the doc_values index entries the store writes on
// an insert (the index entries by the store's own indexedMembers). Before it
// times anything the bench checks that the first of them is stored exactly as
// the service stored the same body sent through the client, that the service
// counts them all, and (on every query) that it answers as many as it should.
// Usage: cloud_documents_bench [runs=3] [large=1000000] (a smaller large
// store is a quick check that the bench runs, not a figure)
#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "cloud_client/Query.h"
#include "cloud_server/document_query.h"
#include "cloud_services/GameService.h"
#include "cloud_services/Storage.h"
#include "cloud_services/StorageService.h"
#include "loopback_service.h"
#include "platform/core/json.h"

namespace {

using loopback::mustRun;
using loopback::Service;
using platform::Json;

constexpr const char* kDb = "league";
constexpr const char* kCollection = "matches";
constexpr std::int64_t kPerPlayer = 10;

// The document of serial i, for player p: one text, two numbers and a nested
// member, so that each document has four index entries.
Json documentOf(std::int64_t i, std::int64_t player) {
  Json doc;
  doc["player"] = "p" + std::to_string(player);
  doc["serial"] = static_cast<double>(i);
  doc["level"] = static_cast<double>(i % 50);
  doc["stats"]["goals"] = static_cast<double>(i % 7);
  return doc;
}

void bindValue(sqlite3_stmt* stmt, int index, const cloud_server::documents::SqlValue& value) {
  if (auto* d = std::get_if<double>(&value)) {
    sqlite3_bind_double(stmt, index, *d);
  } else if (auto* s = std::get_if<std::string>(&value)) {
    sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
  } else if (auto* n = std::get_if<std::int64_t>(&value)) {
    sqlite3_bind_int64(stmt, index, *n);
  } else {
    sqlite3_bind_null(stmt, index);
  }
}

// Adds count documents (serials from first on) to the collection in one
// transaction, kPerPlayer a player for players firstPlayer.., each player's
// documents spread over the whole range (a stride prime to count).
void fillDocuments(const std::string& dbPath, std::int64_t collection, std::int64_t first,
                   std::int64_t count, std::int64_t firstPlayer) {
  loopback::inOneTransaction(dbPath, [&](sqlite3* db) {
    auto insert = loopback::prepare(
        db,
        "INSERT INTO doc_documents(collection_id, oid, owner, created_at, updated_at, lat, lng, "
        "event, restricted, acl, body) VALUES (?1, ?2, NULL, '2026-01-01T00:00:00.000Z', "
        "'2026-01-01T00:00:00.000Z', NULL, NULL, NULL, 0, '[]', ?3)");
    auto value =
        loopback::prepare(db,
                          "INSERT INTO doc_values(collection_id, key, kind, value, doc_id) "
                          "VALUES (?1, ?2, ?3, ?4, ?5)");
    constexpr std::int64_t kStride = 7919;
    for (std::int64_t j = 0; j < count; ++j) {
      const std::int64_t i = first + j;
      const Json doc = documentOf(i, firstPlayer + (j * kStride) % count / kPerPlayer);
      char oid[25];
      std::snprintf(oid, sizeof oid, "67700000%016" PRIx64, static_cast<std::uint64_t>(i));
      const std::string body = platform::writeJson(doc);
      sqlite3_bind_int64(insert.get(), 1, collection);
      sqlite3_bind_text(insert.get(), 2, oid, -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 3, body.data(), static_cast<int>(body.size()),
                        SQLITE_TRANSIENT);
      if (sqlite3_step(insert.get()) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert.get());
      const std::int64_t rowId = sqlite3_last_insert_rowid(db);
      for (const auto& [key, indexed] : cloud_server::documents::indexedMembers(doc)) {
        sqlite3_bind_int64(value.get(), 1, collection);
        sqlite3_bind_text(value.get(), 2, key.data(), static_cast<int>(key.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(value.get(), 3, static_cast<std::int64_t>(indexed.kind));
        bindValue(value.get(), 4, indexed.value);
        sqlite3_bind_int64(value.get(), 5, rowId);
        if (sqlite3_step(value.get()) != SQLITE_DONE) std::abort();
        sqlite3_reset(value.get());
      }
    }
  });
}

// Seconds a request: a query by serial (one document), by player (ten) and
// the floor, at 10 thousand and at 1 million documents.
struct QueryFigures {
  double one[2], ten[2], floor[2];
};

QueryFigures queryByKey(std::int64_t large) {
  Service service;
  cloud::OrvaneAPI api;
  service.connect(api);
  auto& storage = api.buildStorageService();
  auto& games = api.buildGameService();

  // The collection as the service makes it: by a first insert, of the body
  // the fill gives its first document, so that the two can be compared.
  mustRun(api,
          [&](auto& cb) { storage.insertJSONDocument(kDb, kCollection, documentOf(0, 0), cb); });
  const std::int64_t collection = loopback::sqlNumber(
      service.dbPath, "SELECT id FROM doc_collections WHERE db_name = ?1 AND name = ?2",
      [](sqlite3_stmt* row) {
        sqlite3_bind_text(row, 1, kDb, -1, SQLITE_STATIC);
        sqlite3_bind_text(row, 2, kCollection, -1, SQLITE_STATIC);
      });
  const std::int64_t inserted = loopback::sqlNumber(
      service.dbPath, "SELECT MIN(id) FROM doc_documents WHERE collection_id = ?1",
      [&](sqlite3_stmt* row) { sqlite3_bind_int64(row, 1, collection); });
  // A stored document but for its ids and times: its columns, body and index entries.
  auto storedForm = [&](std::int64_t id) {
    return loopback::sqlText(
        service.dbPath,
        "SELECT quote(owner) || quote(lat) || quote(lng) || quote(event) || restricted || acl || "
        "body || (SELECT group_concat(e, ' ') FROM (SELECT key || ':' || kind || ':' || "
        "quote(value) AS e FROM doc_values WHERE doc_id = d.id AND collection_id = "
        "d.collection_id ORDER BY key, kind, value)) FROM doc_documents d WHERE id = ?1",
        [&](sqlite3_stmt* row) { sqlite3_bind_int64(row, 1, id); });
  };

  std::mt19937_64 random(7);
  std::int64_t total = 0;
  // The record count of a storage answer; -1 for a fault.
  auto recordCount = [&](const std::function<void(const cloud::ResponseCallback&)>& op) {
    std::int64_t count = -1;
    loopback::runOne(api, op, [&](const cloud::OrvaneResult& result) {
      auto record = result.record<cloud::Storage>();
      if (record && record->getRecordCount()) {
        count = static_cast<std::int64_t>(*record->getRecordCount());
      }
    });
    return count;
  };
  // One query on one key that must answer `expected` documents.
  auto find = [&](const Json& condition, std::int64_t expected) {
    const std::int64_t answered = recordCount(
        [&](auto& cb) { storage.findDocumentsByQuery(kDb, kCollection, condition, cb); });
    if (answered != expected) {
      std::fprintf(stderr, "%s: %lld documents, not %lld\n", platform::writeJson(condition).c_str(),
                   static_cast<long long>(answered), static_cast<long long>(expected));
      std::abort();
    }
  };
  auto pick = [&](std::int64_t below) {
    return std::uniform_int_distribution<std::int64_t>(0, below - 1)(random);
  };
  auto bySerial = [&] {
    find(cloud::QueryBuilder().build("serial", static_cast<double>(pick(total)), "$eq"), 1);
  };
  auto byPlayer = [&] {
    find(cloud::QueryBuilder().build("player", "p" + std::to_string(pick(total / kPerPlayer)),
                                     "$eq"),
         kPerPlayer);
  };
  auto floor = [&] { mustRun(api, [&](auto& cb) { games.getAllGamesCount(cb); }); };
  // The service sees every document of the file.
  auto expectCount = [&] {
    const std::int64_t counted =
        recordCount([&](auto& cb) { storage.findAllDocumentsCount(kDb, kCollection, cb); });
    if (counted != total) {
      std::fprintf(stderr, "the service counts %lld documents, not %lld\n",
                   static_cast<long long>(counted), static_cast<long long>(total));
      std::abort();
    }
  };

  QueryFigures figures{};
  const std::int64_t sizes[2] = {10000, large};
  for (int s = 0; s < 2; ++s) {
    fillDocuments(service.dbPath, collection, total, sizes[s] - total, total / kPerPlayer);
    total = sizes[s];
    if (s == 0) {
      // The first filled document is stored as the service stored the same body.
      if (storedForm(inserted + 1).empty() || storedForm(inserted + 1) != storedForm(inserted)) {
        std::fprintf(stderr, "a filled document differs from an inserted one:\n%s\n%s\n",
                     storedForm(inserted + 1).c_str(), storedForm(inserted).c_str());
        std::abort();
      }
      const std::string oid =
          loopback::sqlText(service.dbPath, "SELECT oid FROM doc_documents WHERE id = ?1",
                            [&](sqlite3_stmt* row) { sqlite3_bind_int64(row, 1, inserted); });
      mustRun(api, [&](auto& cb) { storage.deleteDocumentById(kDb, kCollection, oid, cb); });
    }
    expectCount();
    for (int i = 0; i < 50; ++i) bySerial(), byPlayer(), floor();  // warm connections and caches
    std::tie(figures.one[s], figures.floor[s]) = loopback::inTurns(bySerial, floor);
    figures.ten[s] = loopback::inTurns(byPlayer, floor).first;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::int64_t large = loopback::sizeArgument(argc, argv, 2, 1000000, 20000);
  const std::string big = loopback::countText(large);
  std::vector<double> growth, overFloor, tenGrowth, tenOverFloor;
  for (int run = 1; run <= runs; ++run) {
    const QueryFigures q = queryByKey(large);
    growth.push_back(q.one[1] / q.one[0]);
    overFloor.push_back(q.one[1] / q.floor[1]);
    tenGrowth.push_back(q.ten[1] / q.ten[0]);
    tenOverFloor.push_back(q.ten[1] / q.floor[1]);
    std::printf(
        "run %d findDocumentsByQuery(serial = n, 1 document): %.0f us at 10k, %.0f us at %s; "
        "floor getAllGamesCount %.0f us at 10k, %.0f us at %s; growth %s/10k %.2f, %s/floor "
        "%.2f\n",
        run, q.one[0] * 1e6, q.one[1] * 1e6, big.c_str(), q.floor[0] * 1e6, q.floor[1] * 1e6,
        big.c_str(), big.c_str(), growth.back(), big.c_str(), overFloor.back());
    std::printf(
        "run %d findDocumentsByQuery(player = pn, 10 documents): %.0f us at 10k, %.0f us at %s; "
        "growth %s/10k %.2f, %s/floor %.2f\n",
        run, q.ten[0] * 1e6, q.ten[1] * 1e6, big.c_str(), big.c_str(), tenGrowth.back(),
        big.c_str(), tenOverFloor.back());
    std::fflush(stdout);
  }
  auto [g0, g1] = loopback::spread(growth);
  auto [f0, f1] = loopback::spread(overFloor);
  auto [tg0, tg1] = loopback::spread(tenGrowth);
  auto [tf0, tf1] = loopback::spread(tenOverFloor);
  std::printf(
      "over %d runs: one document: growth %.2f..%.2f (bound 2), %s/floor %.2f..%.2f (bound 2); "
      "ten documents: growth %.2f..%.2f, %s/floor %.2f..%.2f\n",
      runs, g0, g1, big.c_str(), f0, f1, tg0, tg1, big.c_str(), tf0, tf1);
  return 0;
}
