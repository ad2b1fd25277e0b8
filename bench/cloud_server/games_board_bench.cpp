// Benchmarks of the score board of the local cloud service, through the real
// client over HTTP on loopback, each as a ratio measured within one run:
// - getTopNRankers with N = 10 at 10 thousand and at 1 million scores (filled
//   straight into the SQLite file in bulk), against getAllGamesCount on the
//   same service (the HTTP and signing floor): the growth between the two
//   sizes and the 1-million time over the floor;
// - 100 clients (OrvaneAPI objects) saving 10,000 scores at once: every one
//   stored, and the rate against bare SQLite inserts of the same rows, one
//   transaction each, with the service's own schema and settings.
// Usage: cloud_games_bench [runs=3]
#include <sqlite3.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_server/cloud_server.h"
#include "cloud_server/game_service.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "settings/BuildSettings.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Service {
  std::filesystem::path dir;
  std::string dbPath;
  std::unique_ptr<cloud_server::CloudServer> server;

  Service() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cloud_games_XXXXXX").string();
    dir = mkdtemp(pattern.data());
    dbPath = (dir / "cloud.db").string();
    cloud_server::CloudServerConfig config;
    config.port = 0;
    config.keys = {settings::kApiKey, settings::kSecretKey};
    config.adminKey = settings::kAdminKey;
    config.dbPath = dbPath;
    config.hasher.memoryKiB = 1024;
    auto started = cloud_server::CloudServer::start(config);
    if (!started) {
      std::fprintf(stderr, "service: %s\n", started.error().message.c_str());
      std::abort();
    }
    server = std::move(started.value());
  }
  ~Service() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  void connect(cloud::OrvaneAPI& api) const {
    api.initialize(settings::kApiKey, settings::kSecretKey);
    api.setLocalURL("http://", "127.0.0.1", server->port());
  }
};

// Runs one request and polls until its answer; false on a fault.
bool runOne(cloud::OrvaneAPI& api, const std::function<void(const cloud::ResponseCallback&)>& op) {
  int done = 0;
  bool ok = false;
  op({.onSuccess = [&](const cloud::OrvaneResult&) { done = 1, ok = true; },
      .onException =
          [&](const cloud::OrvaneException& e) {
            done = 1;
            std::fprintf(stderr, "fault: %s\n", e.getMessage().c_str());
          }});
  while (!done) api.poll();
  return ok;
}

// Adds count scores of the game straight into the file in one transaction,
// over users "u0".."u<users-1>", and keeps each user's best as the service does.
void fillScores(const std::string& dbPath, std::int64_t gameId, std::int64_t count,
                std::int64_t users, std::mt19937_64& random) {
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO scores (game_id, user_name, value, created_on) "
                     "VALUES (?1, ?2, ?3, '2026-01-01T00:00:00.000Z')",
                     -1, &insert, nullptr);
  sqlite3_stmt* best = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO best_scores (game_id, user_name, score_id, value) "
                     "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(game_id, user_name) DO UPDATE "
                     "SET score_id = excluded.score_id, value = excluded.value "
                     "WHERE excluded.value > best_scores.value",
                     -1, &best, nullptr);
  std::uniform_int_distribution<int> value(0, 1000000);
  std::uniform_int_distribution<std::int64_t> user(0, users - 1);
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string name = "u" + std::to_string(user(random));
    const double v = value(random);
    sqlite3_bind_int64(insert, 1, gameId);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(insert, 3, v);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_bind_int64(best, 1, gameId);
    sqlite3_bind_text(best, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(best, 3, sqlite3_last_insert_rowid(db));
    sqlite3_bind_double(best, 4, v);
    sqlite3_step(best);
    sqlite3_reset(best);
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(best);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

std::int64_t gameIdOf(const std::string& dbPath, const char* name) {
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM games WHERE name = ?1", -1, &row, nullptr);
  sqlite3_bind_text(row, 1, name, -1, SQLITE_TRANSIENT);
  std::int64_t id = sqlite3_step(row) == SQLITE_ROW ? sqlite3_column_int64(row, 0) : -1;
  sqlite3_finalize(row);
  sqlite3_close(db);
  return id;
}

std::int64_t countScores(const std::string& dbPath, std::int64_t gameId) {
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM scores WHERE game_id = ?1", -1, &row, nullptr);
  sqlite3_bind_int64(row, 1, gameId);
  std::int64_t n = sqlite3_step(row) == SQLITE_ROW ? sqlite3_column_int64(row, 0) : -1;
  sqlite3_finalize(row);
  sqlite3_close(db);
  return n;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per request of a and of b, timed in alternating turns; medians of the turns.
std::pair<double, double> inTurns(const std::function<void()>& a, const std::function<void()>& b,
                                  int turns, int perTurn) {
  std::vector<double> as, bs;
  for (int t = 0; t < turns; ++t) {
    auto start = Clock::now();
    for (int i = 0; i < perTurn; ++i) a();
    as.push_back(secondsSince(start) / perTurn);
    start = Clock::now();
    for (int i = 0; i < perTurn; ++i) b();
    bs.push_back(secondsSince(start) / perTurn);
  }
  return {median(as), median(bs)};
}

struct TopNFigures {
  double small, large, floor;
};

TopNFigures topNRankers() {
  Service service;
  cloud::OrvaneAPI api;
  service.connect(api);
  auto& games = api.buildGameService();
  auto& board = api.buildScoreBoardService();
  if (!runOne(api, [&](auto& cb) { games.createGame("puck", "bench", cb); })) std::abort();
  const std::int64_t gameId = gameIdOf(service.dbPath, "puck");
  std::mt19937_64 random(7);
  auto topN = [&] {
    if (!runOne(api, [&](auto& cb) { board.getTopNRankers("puck", 10, cb); })) std::abort();
  };
  auto floor = [&] {
    if (!runOne(api, [&](auto& cb) { games.getAllGamesCount(cb); })) std::abort();
  };
  // Ten scores a user: 1,000 users at 10 thousand, 100,000 at 1 million.
  fillScores(service.dbPath, gameId, 10000, 1000, random);
  for (int i = 0; i < 50; ++i) topN(), floor();  // warm connections and caches
  auto [small, floorSmall] = inTurns(topN, floor, 15, 40);
  fillScores(service.dbPath, gameId, 990000, 100000, random);
  for (int i = 0; i < 50; ++i) topN(), floor();
  auto [large, floorLarge] = inTurns(topN, floor, 15, 40);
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
  std::string pattern = (std::filesystem::temp_directory_path() / "cloud_bare_XXXXXX").string();
  std::filesystem::path dir = mkdtemp(pattern.data());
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

SaveFigures manyClientsSaving(int clients, int perClient) {
  Service service;
  std::vector<std::unique_ptr<cloud::OrvaneAPI>> apis;
  for (int c = 0; c < clients; ++c) {
    apis.push_back(std::make_unique<cloud::OrvaneAPI>());
    service.connect(*apis.back());
  }
  if (!runOne(*apis[0],
              [&](auto& cb) { apis[0]->buildGameService().createGame("puck", "bench", cb); })) {
    std::abort();
  }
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
  std::vector<double> growth, overFloor, saveRatio;
  for (int run = 1; run <= runs; ++run) {
    TopNFigures t = topNRankers();
    growth.push_back(t.large / t.small);
    overFloor.push_back(t.large / t.floor);
    std::printf(
        "run %d getTopNRankers(10): %.0f us at 10k, %.0f us at 1M, floor getAllGamesCount %.0f "
        "us; growth 1M/10k %.2f, 1M/floor %.2f\n",
        run, t.small * 1e6, t.large * 1e6, t.floor * 1e6, growth.back(), overFloor.back());
    SaveFigures s = manyClientsSaving(100, 100);
    const double bare = bareInsertRate(10000);
    saveRatio.push_back(s.serviceRate / bare);
    std::printf(
        "run %d 100 clients x 100 saveUserScore: %s, %lld stored, %.0f saves/s; bare inserts "
        "one transaction each %.0f/s; ratio service/bare %.3f\n",
        run, s.allAnswered ? "all answered" : "NOT ALL ANSWERED", static_cast<long long>(s.stored),
        s.serviceRate, bare, saveRatio.back());
    std::fflush(stdout);
  }
  auto spread = [](const std::vector<double>& v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return std::make_pair(*lo, *hi);
  };
  auto [g0, g1] = spread(growth);
  auto [f0, f1] = spread(overFloor);
  auto [s0, s1] = spread(saveRatio);
  std::printf(
      "over %d runs: growth %.2f..%.2f (bound 2), 1M/floor %.2f..%.2f (bound 2), "
      "save rate ratio %.3f..%.3f\n",
      runs, g0, g1, f0, f1, s0, s1);
  return 0;
}
