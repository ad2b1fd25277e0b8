// What the benchmarks of the local cloud service through the real client
// share: the service started in-process on a loopback port with its SQLite
// file in a fresh folder (or a PostgreSQL database), one request run to its answer, requests timed
// in alternating turns (so that a ratio compares figures taken under the same load) and the spread
// of a figure over runs.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_server/cloud_server.h"
#include "settings/BuildSettings.h"

namespace loopback {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A fresh folder under the temporary directory, named from prefix.
inline std::filesystem::path freshFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

struct Service {
  std::filesystem::path dir;
  std::string dbPath;
  std::unique_ptr<cloud_server::CloudServer> server;

  // maxConnections: the service's own limit unless a benchmark sizes it for its clients;
  // database: a postgresql:// URI, or empty for a SQLite file in the folder.
  explicit Service(std::size_t maxConnections = cloud_server::CloudServerConfig{}.maxConnections,
                   bool legacyAppKeyTrust = false, const std::string& database = {})
      : dir(freshFolder("cloud_bench")),
        dbPath(database.empty() ? (dir / "cloud.db").string() : database) {
    cloud_server::CloudServerConfig config;
    config.port = 0;
    config.keys = {settings::kApiKey, settings::kSecretKey};
    config.adminKey = settings::kAdminKey;
    config.legacyAppKeyTrust = legacyAppKeyTrust;
    config.maxConnections = maxConnections;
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
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void connect(cloud::OrvaneAPI& api) const {
    api.initialize(settings::kApiKey, settings::kSecretKey);
    api.setLocalURL("http://", "127.0.0.1", server->port());
  }
};

// Runs one request and polls until its answer; false on a fault. The answer
// goes to onAnswer when given.
inline bool runOne(cloud::OrvaneAPI& api,
                   const std::function<void(const cloud::ResponseCallback&)>& op,
                   const std::function<void(const cloud::OrvaneResult&)>& onAnswer = {}) {
  int done = 0;
  bool ok = false;
  op({.onSuccess =
          [&](const cloud::OrvaneResult& result) {
            done = 1, ok = true;
            if (onAnswer) onAnswer(result);
          },
      .onException =
          [&](const cloud::OrvaneException& e) {
            done = 1;
            std::fprintf(stderr, "fault: %s\n", e.getMessage().c_str());
          }});
  while (!done) api.poll();
  return ok;
}

// One request that must succeed: a fault ends the benchmark.
inline void mustRun(cloud::OrvaneAPI& api,
                    const std::function<void(const cloud::ResponseCallback&)>& op) {
  if (!runOne(api, op)) std::abort();
}

// A statement of a bulk fill, finalized when dropped.
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// A statement of db; one that does not prepare ends the benchmark.
inline Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "prepare: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
  return {stmt, &sqlite3_finalize};
}

// Writes straight into the service's file in one transaction, beside the
// running service (which waits on its busy timeout meanwhile).
inline void inOneTransaction(const std::string& dbPath,
                             const std::function<void(sqlite3*)>& write) {
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  write(db);
  if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
}

// The first row the SQL gives on the file, as read takes it; fallback for none.
template <typename T>
T sqlRow(const std::string& dbPath, const char* sql, const std::function<void(sqlite3_stmt*)>& bind,
         const std::function<T(sqlite3_stmt*)>& read, T fallback) {
  sqlite3* db = nullptr;
  sqlite3_open(dbPath.c_str(), &db);
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &row, nullptr);
  if (bind) bind(row);
  T value = sqlite3_step(row) == SQLITE_ROW ? read(row) : std::move(fallback);
  sqlite3_finalize(row);
  sqlite3_close(db);
  return value;
}

// One whole number the SQL gives on the file (a count, an id), -1 for none.
inline std::int64_t sqlNumber(const std::string& dbPath, const char* sql,
                              const std::function<void(sqlite3_stmt*)>& bind = {}) {
  return sqlRow<std::int64_t>(
      dbPath, sql, bind, [](sqlite3_stmt* row) { return sqlite3_column_int64(row, 0); }, -1);
}

// One text the SQL gives on the file, empty for none.
inline std::string sqlText(const std::string& dbPath, const char* sql,
                           const std::function<void(sqlite3_stmt*)>& bind = {}) {
  return sqlRow<std::string>(
      dbPath, sql, bind,
      [](sqlite3_stmt* row) {
        const unsigned char* text = sqlite3_column_text(row, 0);
        return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
      },
      std::string());
}

// A count as the figures name it: "10k", "1M", "2500".
inline std::string countText(std::int64_t n) {
  if (n >= 1000000 && n % 1000000 == 0) return std::to_string(n / 1000000) + "M";
  if (n >= 1000 && n % 1000 == 0) return std::to_string(n / 1000) + "k";
  return std::to_string(n);
}

// The large size of a run: argument `index`, else the default; at least `least`.
inline std::int64_t sizeArgument(int argc, char** argv, int index, std::int64_t fallback,
                                 std::int64_t least) {
  if (argc <= index) return fallback;
  return std::max<std::int64_t>(least, std::atoll(argv[index]));
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds per request of a and of b, timed in alternating turns; medians of
// the turns. Short turns keep a swing of the machine's load from falling on
// one side only.
inline std::pair<double, double> inTurns(const std::function<void()>& a,
                                         const std::function<void()>& b, int turns = 200,
                                         int perTurn = 3) {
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

// The lowest and highest of a figure over the runs.
inline std::pair<double, double> spread(const std::vector<double>& values) {
  auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return {*lo, *hi};
}

}  // namespace loopback
