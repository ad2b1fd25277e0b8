// Benchmarks of the score board of the local cloud service, through the real
// client over HTTP on loopback, each as a ratio measured within one run:
// - getTopNRankers with N = 10 at 10 thousand and at 1 million scores (filled
//   straight into the SQLite file in bulk), against getAllGamesCount on the
//   same service (the HTTP and signing floor): the growth between the two
//   sizes and the 1-million time over the floor;
// - 100 clients (OrvaneAPI objects) saving 10,000 scores at once: every one
//   stored, and the rate against bare SQLite inserts of the same rows, one
//   transaction each, with the service's own schema and settings. The
//   service is given room for every client's connections (its own limit of
//   512 is below 100 x 8 and would refuse some of them).
// Usage: cloud_games_bench [runs=3] [large=1000000] (a smaller large board
// is a quick check that the bench runs, not a figure)
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cloud_server/game_service.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "loopback_service.h"

namespace {

using loopback::Clock;
using loopback::inTurns;
using loopback::mustRun;
using loopback::secondsSince;
using loopback::Service;

// Adds count scores of the game straight into the file in one transaction,
// over users "u0".."u<users-1>", and keeps each user's best as the service does.
void fillScores(const std::string& dbPath, std::int64_t gameId, std::int64_t count,
                std::int64_t users, std::mt19937_64& random) {
  loopback::inOneTransaction(dbPath, [&](sqlite3* db) {
    auto insert = loopback::prepare(db,
                                    "INSERT INTO scores (game_id, user_name, value, created_on) "
                                    "VALUES (?1, ?2, ?3, '2026-01-01T00:00:00.000Z')");
    auto best =
        loopback::prepare(db,
                          "INSERT INTO best_scores (game_id, user_name, score_id, value) "
                          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(game_id, user_name) DO UPDATE "
                          "SET score_id = excluded.score_id, value = excluded.value "
                          "WHERE excluded.value > best_scores.value");
    std::uniform_int_distribution<int> value(0, 1000000);
    std::uniform_int_distribution<std::int64_t> user(0, users - 1);
    for (std::int64_t i = 0; i < count; ++i) {
      const std::string name = "u" + std::to_string(user(random));
      const double v = value(random);
      sqlite3_bind_int64(insert.get(), 1, gameId);
      sqlite3_bind_text(insert.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert.get(), 3, v);
      sqlite3_step(insert.get());
      sqlite3_reset(insert.get());
      sqlite3_bind_int64(best.get(), 1, gameId);
      sqlite3_bind_text(best.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(best.get(), 3, sqlite3_last_insert_rowid(db));
      sqlite3_bind_double(best.get(), 4, v);
      sqlite3_step(best.get());
      sqlite3_reset(best.get());
    }
  });
}

std::int64_t gameIdOf(const std::string& dbPath, const char* name) {
  return loopback::sqlNumber(
      dbPath, "SELECT id FROM games WHERE name = ?1",
      [&](sqlite3_stmt* row) { sqlite3_bind_text(row, 1, name, -1, SQLITE_TRANSIENT); });
}

std::int64_t countScores(const std::string& dbPath, std::int64_t gameId) {
  return loopback::sqlNumber(dbPath, "SELECT COUNT(*) FROM scores WHERE game_id = ?1",
                             [&](sqlite3_stmt* row) { sqlite3_bind_int64(row, 1, gameId); });
}

struct TopNFigures {
  double small, large, floor;
};

TopNFigures topNRankers(std::int64_t largeCount) {
  Service service;
  cloud::OrvaneAPI api;
  service.connect(api);
  auto& games = api.buildGameService();
  auto& board = api.buildScoreBoardService();
  mustRun(api, [&](auto& cb) { games.createGame("puck", "bench", cb); });
  const std::int64_t gameId = gameIdOf(service.dbPath, "puck");
  std::mt19937_64 random(7);
  auto topN = [&] { mustRun(api, [&](auto& cb) { board.getTopNRankers("puck", 10, cb); }); };
  auto floor = [&] { mustRun(api, [&](auto& cb) { games.getAllGamesCount(cb); }); };
  // Ten scores a user: 1,000 users at 10 thousand, 100,000 at 1 million.
  fillScores(service.dbPath, gameId, 10000, 1000, random);
  for (int i = 0; i < 50; ++i) topN(), floor();  // warm connections and caches
  auto [small, floorSmall] = inTurns(topN, floor);
  fillScores(service.dbPath, gameId, largeCount - 10000, largeCount / 10, random);
  for (int i = 0; i < 50; ++i) topN(), floor();
  auto [large, floorLarge] = inTurns(topN, floor);
  (void)floorSmall;
  return {small, large, floorLarge};
}

struct SaveFigures {
  std::int64_t stored = 0;
  bool allAnswered = false;
  double serviceRate = 0, bareRate = 0;
};

// The same rows as bare SQLite inserts, one transaction each, with the
// service's schema (made by opening the games service on a fresh file).
double bareInsertRate(int count) {
  const std::filesystem::path dir = loopback::freshFolder("cloud_bare");
  const std::string path = (dir / "bare.db").string();
  double rate = 0;
  {
    cloud_server::DataServiceContext context{.dbPath = path};
    auto games = cloud_server::GameService::open(context);
    if (!games) std::abort();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                 nullptr);
    sqlite3_exec(db, "INSERT INTO games (name, description, created_on) VALUES ('puck', '', '')",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO scores (game_id, user_name, value, created_on) "
                       "VALUES (1, ?1, ?2, '2026-01-01T00:00:00.000Z')",
                       -1, &insert, nullptr);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      const std::string user = "c" + std::to_string(i % 100);
      sqlite3_bind_text(insert, 1, user.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(insert, 2, i);
      sqlite3_step(insert);
      sqlite3_reset(insert);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    rate = count / secondsSince(start);
    sqlite3_finalize(insert);
    sqlite3_close(db);
  }
  std::filesystem::remove_all(dir);
  return rate;
}

// Each client keeps up to this many connections to one host open, so a burst
// of clients needs clients x this many. Beyond the service's limit new clients
// wait while an idle connection of another client is closed to make room, and a
// client that sends on such a connection just as it closes loses that request:
// the service here is sized for its clients, as a deployment would be.
constexpr std::size_t kConnectionsPerClient = 8;

SaveFigures manyClientsSaving(int clients, int perClient) {
  Service service(std::max(cloud_server::CloudServerConfig{}.maxConnections,
                           static_cast<std::size_t>(clients) * kConnectionsPerClient));
  std::vector<std::unique_ptr<cloud::OrvaneAPI>> apis;
  for (int c = 0; c < clients; ++c) {
    apis.push_back(std::make_unique<cloud::OrvaneAPI>());
    service.connect(*apis.back());
    // Each client saves for its own player as a game's back-end does.
    apis.back()->service().setAdminKey(settings::kAdminKey);
  }
  mustRun(*apis[0], [&](auto& cb) { apis[0]->buildGameService().createGame("puck", "bench", cb); });
  const std::int64_t gameId = gameIdOf(service.dbPath, "puck");
  int answered = 0, faults = 0;
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    auto& board = apis[c]->buildScoreBoardService();
    for (int i = 0; i < perClient; ++i) {
      board.saveUserScore("puck", "c" + std::to_string(c), i,
                          {.onSuccess = [&](const cloud::OrvaneResult&) { ++answered; },
                           .onException =
                               [&](const cloud::OrvaneException& e) {
                                 ++answered, ++faults;
                                 if (faults < 5)
                                   std::fprintf(stderr, "fault: %s\n", e.getMessage().c_str());
                               }});
    }
  }
  const int total = clients * perClient;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (answered < total && Clock::now() < deadline) {
    for (auto& api : apis) api->poll();
  }
  SaveFigures figures;
  figures.serviceRate = total / secondsSince(start);
  figures.allAnswered = answered == total && faults == 0;
  figures.stored = countScores(service.dbPath, gameId);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::int64_t large = loopback::sizeArgument(argc, argv, 2, 1000000, 20000);
  const std::string big = loopback::countText(large);
  bool allAnswered = true;
  std::vector<double> growth, overFloor, saveRatio;
  for (int run = 1; run <= runs; ++run) {
    TopNFigures t = topNRankers(large);
    growth.push_back(t.large / t.small);
    overFloor.push_back(t.large / t.floor);
    std::printf(
        "run %d getTopNRankers(10): %.0f us at 10k, %.0f us at %s, floor getAllGamesCount %.0f "
        "us; growth %s/10k %.2f, %s/floor %.2f\n",
        run, t.small * 1e6, t.large * 1e6, big.c_str(), t.floor * 1e6, big.c_str(), growth.back(),
        big.c_str(), overFloor.back());
    SaveFigures s = manyClientsSaving(100, 100);
    allAnswered = allAnswered && s.allAnswered && s.stored == 10000;
    const double bare = bareInsertRate(10000);
    saveRatio.push_back(s.serviceRate / bare);
    std::printf(
        "run %d 100 clients x 100 saveUserScore: %s, %lld stored, %.0f saves/s; bare inserts "
        "one transaction each %.0f/s; ratio service/bare %.3f\n",
        run, s.allAnswered ? "all answered" : "NOT ALL ANSWERED", static_cast<long long>(s.stored),
        s.serviceRate, bare, saveRatio.back());
    std::fflush(stdout);
  }
  auto [g0, g1] = loopback::spread(growth);
  auto [f0, f1] = loopback::spread(overFloor);
  auto [s0, s1] = loopback::spread(saveRatio);
  std::printf(
      "over %d runs: growth %.2f..%.2f (bound 2), %s/floor %.2f..%.2f (bound 2), "
      "save rate ratio %.3f..%.3f\n",
      runs, g0, g1, big.c_str(), f0, f1, s0, s1);
  // A save that was lost or refused is a fault of the service, not a figure.
  return allAnswered ? 0 : 1;
}
