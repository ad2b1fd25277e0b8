// The local cloud service on PostgreSQL against the same on SQLite, through
// the real client over HTTP on loopback, as ratios measured in alternating
// turns within one run: a login (authenticate, argon2id at the tests' small
// cost, so that the database's part shows), a query of one document of 1,000
// by one key, and a score save. PostgreSQL is a throw-away cluster on this
// machine with durability off (fsync=off, as the tests run it): the ratio is
// what a round trip to a database server costs the service, not a disk.
// Usage: cloud_engines_bench [runs=3] [documents=1000]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "cloud_client/Query.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "cloud_services/StorageService.h"
#include "loopback_service.h"
#include "postgres_cluster/postgres_cluster.h"

namespace {

using loopback::mustRun;
using loopback::Service;

// A service, a client of it, a user, a game and documents of serials 0..n-1.
struct Side {
  Service service;
  cloud::OrvaneAPI api;
  std::mt19937 random{7};
  std::int64_t documents;
  double score = 0;

  Side(const std::string& database, std::int64_t documents)
      : service(cloud_server::CloudServerConfig{}.maxConnections, false, database),
        documents(documents) {
    service.connect(api);
    api.service().setAdminKey(settings::kAdminKey);
    mustRun(api, [&](auto& cb) {
      api.buildUserService().createUser("ann", "pw-ann", "ann@example.com", cb);
    });
    mustRun(api, [&](auto& cb) { api.buildGameService().createGame("puck", "bench", cb); });
    for (std::int64_t i = 0; i < documents; ++i) {
      platform::Json doc;
      doc["serial"] = static_cast<double>(i);
      doc["player"] = "p" + std::to_string(i % 100);
      mustRun(api, [&](auto& cb) {
        api.buildStorageService().insertJSONDocument("league", "matches", doc, cb);
      });
    }
  }
  void login() {
    mustRun(api, [&](auto& cb) { api.buildUserService().authenticate("ann", "pw-ann", cb); });
  }
  void query() {
    const auto serial = static_cast<double>(random() % static_cast<std::uint64_t>(documents));
    const auto condition = cloud::QueryBuilder().build("serial", serial, "$eq");
    mustRun(api, [&](auto& cb) {
      api.buildStorageService().findDocumentsByQuery("league", "matches", condition, cb);
    });
  }
  void save() {
    score += 1;
    mustRun(api, [&](auto& cb) {
      api.buildScoreBoardService().saveUserScore("puck", "ann", score, cb);
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const std::int64_t documents = loopback::sizeArgument(argc, argv, 2, 1000, 10);
  auto* cluster = test_support::sharedPostgresCluster();
  if (!cluster) {
    std::printf("cloud_engines_bench: %s\n", test_support::postgresUnavailableReason().c_str());
    return 0;
  }
  auto uri = cluster->createDatabase();
  if (!uri) return 1;
  Side lite({}, documents);
  Side pg(uri.value(), documents);
  const int turns = runs > 1 ? 200 : 20;
  for (int run = 1; run <= runs; ++run) {
    const auto [pgLogin, liteLogin] =
        loopback::inTurns([&] { pg.login(); }, [&] { lite.login(); }, turns);
    const auto [pgQuery, liteQuery] =
        loopback::inTurns([&] { pg.query(); }, [&] { lite.query(); }, turns);
    const auto [pgSave, liteSave] =
        loopback::inTurns([&] { pg.save(); }, [&] { lite.save(); }, turns);
    std::printf(
        "run %d  login %.0f us pg / %.0f us sqlite = %.2f;  one-document query %.0f / %.0f us "
        "= %.2f;  score save %.0f / %.0f us = %.2f\n",
        run, pgLogin * 1e6, liteLogin * 1e6, pgLogin / liteLogin, pgQuery * 1e6, liteQuery * 1e6,
        pgQuery / liteQuery, pgSave * 1e6, liteSave * 1e6, pgSave / liteSave);
  }
  return 0;
}
