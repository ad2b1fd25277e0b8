// The cost of the check that a request acting for a user holds that user's
// session (one indexed lookup of the session, one comparison), per request:
// earnRewards for ann through the real client over loopback, on a service
// with the check and, in turns within the same iteration, on a second service
// with the legacy app-key trust on (no check), so that both figures are taken
// under the same load. Counter ratio_check_vs_legacy = time with the check /
// time without. The legacy side sends:
//   arg 0: the request as a client sent it before (no session: app key alone);
//   arg 1: the same bytes as the checked side (ann's session, looked up too,
//          but not compared), which leaves the comparison alone.
// Usage: cloud_access_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cloud_client/UserService.h"
#include "cloud_server/user_store.h"
#include "cloud_services/RewardService.h"
#include "loopback_service.h"

namespace {

using loopback::Clock;
using loopback::mustRun;
using loopback::Service;

std::string sessionOf(cloud::OrvaneAPI& api, const std::string& name) {
  auto& users = api.buildUserService();
  mustRun(api, [&](auto& cb) { users.createUser(name, "pw " + name, name + "@example.com", cb); });
  std::string session;
  if (!loopback::runOne(
          api, [&](auto& cb) { users.authenticate(name, "pw " + name, cb); },
          [&](const cloud::OrvaneResult& r) {
            auto user = r.record<cloud::User>();
            if (user && user->getSessionId()) session = *user->getSessionId();
          }) ||
      session.empty()) {
    std::abort();
  }
  return session;
}

// A service with the reward "gold" and the user ann, and a client of it.
struct Side {
  Service service;
  cloud::OrvaneAPI api;
  std::string ann;

  explicit Side(bool legacyAppKeyTrust)
      : service(cloud_server::CloudServerConfig{}.maxConnections, legacyAppKeyTrust) {
    service.connect(api);
    ann = sessionOf(api, "ann");
    api.service().setAdminKey(settings::kAdminKey);
    mustRun(api, [&](auto& cb) { api.buildRewardService().createReward("gold", "cup", cb); });
    api.service().setAdminKey(std::string());
  }
  double earnSeconds() {
    const auto start = Clock::now();
    mustRun(api,
            [&](auto& cb) { api.buildRewardService().earnRewards("puck", "ann", "gold", 1, cb); });
    return loopback::secondsSince(start);
  }
};

void BM_OwnerCheckAgainstLegacyTrust(benchmark::State& state) {
  Side checked(false);
  Side legacy(true);
  checked.api.service().setSessionId(checked.ann);
  legacy.api.service().setSessionId(state.range(0) == 1 ? std::optional<std::string>(legacy.ann)
                                                        : std::nullopt);
  for (int i = 0; i < 50; ++i) checked.earnSeconds(), legacy.earnSeconds();  // warm both
  double withCheck = 0, without = 0;
  bool checkedFirst = true;
  for (auto _ : state) {
    // Which side goes first alternates, so that neither always follows the other.
    if (checkedFirst) {
      withCheck += checked.earnSeconds();
      without += legacy.earnSeconds();
    } else {
      without += legacy.earnSeconds();
      withCheck += checked.earnSeconds();
    }
    checkedFirst = !checkedFirst;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["check_us"] = withCheck / n * 1e6;
  state.counters["legacy_us"] = without / n * 1e6;
  state.counters["ratio_check_vs_legacy"] = withCheck / without;
}
BENCHMARK(BM_OwnerCheckAgainstLegacyTrust)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2000)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The lookup alone: the user of a session id among 1001 open sessions, on
// the service's own store. In the service each acting request also writes
// through another connection to the same file, after which a read must take
// up the file's new state: arg 1 writes a row through a second connection
// before each lookup, arg 2 writes alone (so the lookup after a write is arg 1
// less arg 2).
void BM_SessionLookup(benchmark::State& state) {
  const auto dir = loopback::freshFolder("cloud_bench_sessions");
  const std::string path = (dir / "cloud.db").string();
  auto store = cloud_server::UserStore::open(path);
  if (!store) std::abort();
  auto& users = *store.value();
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "u" + std::to_string(i);
    users.createUser(name, name + "@example.com", "hash", "2027-01-01T00:00:00.000Z");
    users.openSession(name, "2027-01-01T00:00:00.000Z");
  }
  users.createUser("ann", "ann@example.com", "hash", "2027-01-01T00:00:00.000Z");
  const std::string ann = users.openSession("ann", "2027-01-01T00:00:00.000Z").value_or("");
  sqlite3* writer = nullptr;
  sqlite3_open(path.c_str(), &writer);
  sqlite3_exec(writer, "PRAGMA synchronous=NORMAL; CREATE TABLE IF NOT EXISTS w (v INTEGER)",
               nullptr, nullptr, nullptr);
  auto insert = loopback::prepare(writer, "INSERT INTO w (v) VALUES (1)");
  const bool write = state.range(0) >= 1, lookup = state.range(0) <= 1;
  for (auto _ : state) {
    if (write) {
      sqlite3_step(insert.get());
      sqlite3_reset(insert.get());
    }
    if (lookup) benchmark::DoNotOptimize(users.userOfSession(ann));
  }
  insert.reset();
  sqlite3_close(writer);
  store.value().reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SessionLookup)->Arg(0)->Arg(1)->Arg(2)->Repetitions(3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
