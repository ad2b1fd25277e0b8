// The cloud service's scaling over instances: 1, 2 and 4 orvane-server
// processes on one PostgreSQL database, each pinned to cores of its own
// (taskset), PostgreSQL on cores of its own (its server pinned before any
// backend starts, so every backend inherits), the load generator's threads on
// the rest. For logins (argon2id at the service's default cost, distinct
// accounts so that the per-account throttle is not what is measured) and
// one-document queries (one document of 1,000 by one key), it measures:
//   - the most answers per second (every generator thread keeping a fixed
//     number of requests open on its instance), and its ratio to one instance;
//   - the p99 latency at 70 % of that rate (requests sent at fixed intervals,
//     timed from when each was due, so a stall counts against it).
// The four instances run throughout; "n instances" is the generator speaking
// to the first n. The windows of 1, 2 and 4 alternate within a run and each
// figure is the median of its windows, so a swing of the machine's load
// falls on every side alike. The generator speaks to the instances directly,
// round robin, over plain HTTP: the figure is the instances' and the
// database's, not a balancer's.
// Usage: cloud_scaling_bench [runs=3] [seconds per window=1] [windows=5]
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_client/UserService.h"
#include "cloud_services/StorageService.h"
#include "loopback_service.h"
#include "postgres_cluster/postgres_cluster.h"
#include "test_support/child_process.h"

namespace {

using loopback::Clock;
using loopback::mustRun;
using loopback::secondsSince;

constexpr int kAccounts = 256;
constexpr int kDocuments = 1000;
constexpr int kCoresPerInstance = 2;

// Which cores go to whom: the generator first, then PostgreSQL, then two per
// instance. Empty when the machine has too few.
struct CorePlan {
  std::vector<int> generator, postgres;
  std::vector<std::vector<int>> instances;
};

std::vector<int> coresFrom(int& next, int count) {
  std::vector<int> cores;
  for (int i = 0; i < count; ++i) cores.push_back(next++);
  return cores;
}

std::optional<CorePlan> planCores(int instances) {
  const int available = static_cast<int>(std::thread::hardware_concurrency());
  const int generator = 4, postgres = 3;
  if (available < generator + postgres + kCoresPerInstance * instances) return std::nullopt;
  CorePlan plan;
  int next = 0;
  plan.generator = coresFrom(next, generator);
  plan.postgres = coresFrom(next, postgres);
  for (int i = 0; i < instances; ++i) plan.instances.push_back(coresFrom(next, kCoresPerInstance));
  return plan;
}

std::string coreList(const std::vector<int>& cores) {
  std::string text;
  for (int core : cores) text += (text.empty() ? "" : ",") + std::to_string(core);
  return text;
}

bool pin(pid_t pid, const std::vector<int>& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int core : cores) CPU_SET(core, &set);
  return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// orvane-server instances on the database, each pinned to its cores.
class Instances {
 public:
  Instances(const std::string& folder, const std::string& db, const CorePlan& plan, int count)
      : folder_(folder) {
    std::fflush(stdout);  // a child would write what is buffered once more
    for (int i = 0; i < count; ++i) {
      const std::string portFile = folder + "/port" + std::to_string(i);
      std::remove(portFile.c_str());
      processes_.push_back(std::make_unique<test_support::ChildProcess>(
          std::vector<std::string>{"/usr/bin/taskset", "-c", coreList(plan.instances[i]),
                                   ORVANE_SERVER_PATH, "--port", "0", "--port-file", portFile,
                                   "--db", db, "--keys-file", folder + "/keys", "--admin-key-file",
                                   folder + "/admin", "--hash-workers",
                                   std::to_string(kCoresPerInstance), "--quiet"},
          folder + "/instance" + std::to_string(i) + ".out"));
      const std::string port = test_support::waitForFile(portFile, std::chrono::seconds(60));
      if (port.empty()) {
        std::fprintf(stderr, "instance %d did not start\n", i);
        std::exit(1);
      }
      ports_.push_back(std::stoi(port));
    }
  }
  ~Instances() {
    for (auto& process : processes_) process->end(SIGTERM);
  }
  int port(int i) const { return ports_[static_cast<std::size_t>(i)]; }

 private:
  std::string folder_;
  std::vector<std::unique_ptr<test_support::ChildProcess>> processes_;
  std::vector<int> ports_;
};

void connect(cloud::OrvaneAPI& api, int port) {
  api.initialize(settings::kApiKey, settings::kSecretKey);
  api.setLocalURL("http://", "127.0.0.1", port);
  api.service().setAdminKey(settings::kAdminKey);
}

// One operation, started with the callback that ends it; `n` numbers it.
using Operation = std::function<void(cloud::OrvaneAPI&, int n, const cloud::ResponseCallback&)>;

void login(cloud::OrvaneAPI& api, int n, const cloud::ResponseCallback& cb) {
  const std::string name = "player" + std::to_string(n % kAccounts);
  api.buildUserService().authenticate(name, "pw-" + name, cb);
}

void query(cloud::OrvaneAPI& api, int n, const cloud::ResponseCallback& cb) {
  const auto condition =
      cloud::QueryBuilder().build("serial", static_cast<double>((n * 7919) % kDocuments), "$eq");
  api.buildStorageService().findDocumentsByQuery("league", "matches", condition, cb);
}

struct Figures {
  double perSecond = 0;
  double p99Ms = 0;
  int faults = 0;
};

// Each generator thread on a generator core, speaking to instance
// (thread % used); `body` is what the thread does with its client.
void onGeneratorThreads(const CorePlan& plan, const Instances& instances, int used,
                        const std::function<void(int thread, cloud::OrvaneAPI&)>& body) {
  std::vector<std::thread> threads;
  const int count = static_cast<int>(plan.generator.size());
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      pin(0, {plan.generator[static_cast<std::size_t>(t)]});
      cloud::OrvaneAPI api;
      connect(api, instances.port(t % used));
      body(t, api);
    });
  }
  for (auto& thread : threads) thread.join();
}

// The most answers per second: each instance with `openPerInstance`
// requests open at all times, shared by the threads that speak to it.
Figures saturate(const CorePlan& plan, const Instances& instances, int used, const Operation& op,
                 int openPerInstance, double seconds) {
  std::atomic<int> answered{0}, faults{0};
  const int threads = static_cast<int>(plan.generator.size());
  const auto start = Clock::now();
  onGeneratorThreads(plan, instances, used, [&](int t, cloud::OrvaneAPI& api) {
    const int sharing = (threads + used - 1 - t % used) / used;  // threads on this one's instance
    const int open = std::max(1, openPerInstance / sharing);
    int inFlight = 0, n = t * 100000;
    std::function<void()> sendOne = [&] {
      ++inFlight;
      op(api, n++,
         {.onSuccess =
              [&](const cloud::OrvaneResult&) {
                --inFlight;
                if (secondsSince(start) < seconds) ++answered;
              },
          .onException =
              [&](const cloud::OrvaneException&) {
                --inFlight;
                ++faults;
              }});
    };
    while (secondsSince(start) < seconds || inFlight > 0) {
      while (secondsSince(start) < seconds && inFlight < open) sendOne();
      api.poll();
    }
  });
  return {answered / seconds, 0, faults};
}

// The p99 latency with requests due at fixed intervals, `perSecond` in all.
Figures paced(const CorePlan& plan, const Instances& instances, int used, const Operation& op,
              double perSecond, double seconds) {
  std::mutex lock;
  std::vector<double> latencies;
  std::atomic<int> faults{0};
  const int threads = static_cast<int>(plan.generator.size());
  const double interval = threads / perSecond;  // each thread's share
  onGeneratorThreads(plan, instances, used, [&](int t, cloud::OrvaneAPI& api) {
    std::vector<double> mine;
    int inFlight = 0, sent = 0, n = t * 100000;
    const auto start = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(interval * t / threads));
    const int total = static_cast<int>(seconds / interval);
    while (sent < total || inFlight > 0) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(interval * sent));
      if (sent < total && Clock::now() >= due) {
        ++inFlight, ++sent;
        op(api, n++,
           {.onSuccess =
                [&, due](const cloud::OrvaneResult&) {
                  --inFlight;
                  mine.push_back(std::chrono::duration<double>(Clock::now() - due).count());
                },
            .onException =
                [&](const cloud::OrvaneException&) {
                  --inFlight;
                  ++faults;
                }});
      }
      api.poll();
    }
    std::lock_guard<std::mutex> held(lock);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
  });
  Figures figures;
  figures.faults = faults;
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    figures.p99Ms = latencies[latencies.size() * 99 / 100] * 1e3;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const double seconds = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 1.0;
  const int windows = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  constexpr int kCounts[] = {1, 2, 4};
  auto plan = planCores(4);
  if (!plan) {
    std::printf("cloud_scaling_bench: needs %d cores, this machine has %u\n",
                7 + 4 * kCoresPerInstance, std::thread::hardware_concurrency());
    return 0;
  }
  auto cluster = test_support::PostgresCluster::start();
  if (!cluster) {
    std::printf("cloud_scaling_bench: %s\n", cluster.error().message.c_str());
    return 0;
  }
  pin(cluster.value()->serverPid(), plan->postgres);
  auto db = cluster.value()->createDatabase();
  if (!db) return 1;
  const auto folder = loopback::freshFolder("cloud_scaling");
  std::ofstream(folder / "keys") << settings::kApiKey << "\n" << settings::kSecretKey << "\n";
  std::ofstream(folder / "admin") << settings::kAdminKey << "\n";
  std::printf("cores: generator %s, PostgreSQL %s, %d per instance from %s on\n",
              coreList(plan->generator).c_str(), coreList(plan->postgres).c_str(),
              kCoresPerInstance, coreList(plan->instances[0]).c_str());

  Instances instances(folder.string(), db.value(), *plan, 4);
  {  // The accounts and documents, once.
    cloud::OrvaneAPI api;
    connect(api, instances.port(0));
    for (int i = 0; i < kAccounts; ++i) {
      const std::string name = "player" + std::to_string(i);
      mustRun(api, [&](auto& cb) {
        api.buildUserService().createUser(name, "pw-" + name, name + "@example.com", cb);
      });
    }
    for (int i = 0; i < kDocuments; ++i) {
      platform::Json doc;
      doc["serial"] = static_cast<double>(i);
      doc["player"] = "player" + std::to_string(i % kAccounts);
      mustRun(api, [&](auto& cb) {
        api.buildStorageService().insertJSONDocument("league", "matches", doc, cb);
      });
    }
  }

  struct Kind {
    const char* name;
    Operation op;
    int openPerInstance;
  } kinds[] = {{"logins", login, 4 * kCoresPerInstance}, {"one-document queries", query, 16}};
  for (int run = 1; run <= runs; ++run) {
    for (const Kind& kind : kinds) {
      std::vector<double> most[3];
      int faults = 0;
      for (int w = 0; w < windows; ++w) {
        for (int k = 0; k < 3; ++k) {
          const int c = (k + w) % 3;  // each count first in turn
          const Figures f =
              saturate(*plan, instances, kCounts[c], kind.op, kind.openPerInstance, seconds);
          most[c].push_back(f.perSecond);
          faults += f.faults;
        }
      }
      std::string line = "run " + std::to_string(run) + "  " + kind.name + ":";
      const double one = loopback::median(most[0]);
      for (int c = 0; c < 3; ++c) {
        const double rate = loopback::median(most[c]);
        const Figures at70 = paced(*plan, instances, kCounts[c], kind.op, 0.7 * rate, 2 * seconds);
        faults += at70.faults;
        char part[160];
        std::snprintf(part, sizeof part, "  %d: %.0f/s (x%.2f, p99 %.1f ms at 70%%)", kCounts[c],
                      rate, rate / one, at70.p99Ms);
        line += part;
      }
      if (faults > 0) line += "  faults " + std::to_string(faults);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
