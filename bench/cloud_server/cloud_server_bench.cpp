// Benchmarks of the local cloud service on loopback, each against a baseline
// measured in the same run:
// - authenticate requests per second, against one bare argon2id hash (the
//   cost that dominates) on one thread with the same parameters;
// - the latency of a cheap read while the hasher pool is kept busy, against
//   the same read on an idle service: the hashing is off the request path.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud_server/cloud_server.h"
#include "platform/core/crypto.h"
#include "platform/core/http.h"
#include "platform/core/json.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kApiKey = "bench-api-key";
const std::string kSecretKey = "bench-secret-key";
constexpr std::size_t kArgonKiB = 19456;  // the service's default cost

std::string stampNow() {
  platform::UtcTime t = platform::SystemClock::instance().utcNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

std::string escape(const std::string& base64) {
  std::string out;
  for (char c : base64) {
    if (c == '+')
      out += "%2B";
    else if (c == '/')
      out += "%2F";
    else if (c == '=')
      out += "%3D";
    else
      out += c;
  }
  return out;
}

struct Service {
  std::filesystem::path dir;
  std::unique_ptr<cloud_server::CloudServer> server;

  Service() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cloud_bench_XXXXXX").string();
    dir = mkdtemp(pattern.data());
    cloud_server::CloudServerConfig config;
    config.port = 0;
    config.dbPath = (dir / "cloud.db").string();
    config.keys = {kApiKey, kSecretKey};
    config.hasher.memoryKiB = kArgonKiB;
    auto started = cloud_server::CloudServer::start(config);
    if (!started) std::abort();
    server = std::move(started.value());
  }
  ~Service() {
    server.reset();
    std::filesystem::remove_all(dir);
  }

  platform::HttpRequest request(const std::string& method, const std::string& path,
                                const std::string& body,
                                std::map<std::string, std::string> sign) const {
    std::string stamp = stampNow();
    sign["apiKey"] = kApiKey;
    sign["version"] = "1.0";
    sign["timeStamp"] = stamp;
    if (!body.empty()) sign["body"] = body;
    std::string text;
    for (const auto& [k, v] : sign) text += k + v;
    platform::HttpRequest r;
    r.method = method;
    r.url = server->baseUrl() + path + "?";
    r.body = body;
    r.headers = {
        {"Content-Type", "application/json"},
        {"apiKey", kApiKey},
        {"version", "1.0"},
        {"timeStamp", stamp},
        {"signature", escape(platform::base64Encode(platform::hmacSha1(kSecretKey, text)))}};
    return r;
  }

  platform::HttpRequest authenticate() const {
    return request("POST", "1.0/user/authenticateAndCreateSession",
                   R"({"orvane":{"user":{"password":"bench password","userName":"bench"}}})", {});
  }
  platform::HttpRequest read() const {
    return request("GET", "1.0/user/bench", "", {{"userName", "bench"}});
  }

  void createUser() const {
    platform::HttpClient http;
    bool done = false;
    http.send(
        request(
            "POST", "1.0/user",
            R"({"orvane":{"user":{"email":"bench@example.com","password":"bench password","userName":"bench"}}})",
            {}),
        [&](const platform::HttpResponse& r) {
          if (r.status != 200) std::abort();
          done = true;
        });
    while (!done) http.poll();
  }
};

double bareHashesPerSecond(int count) {
  char out[crypto_pwhash_STRBYTES];
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (crypto_pwhash_str_alg(out, "bench password", 14, 2, kArgonKiB * 1024,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
      std::abort();
    }
  }
  return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// authenticate requests per second with `inFlight` requests outstanding at once.
void BM_AuthenticateOverLoopback(benchmark::State& state) {
  if (sodium_init() < 0) std::abort();
  Service service;
  service.createUser();
  const double bare = bareHashesPerSecond(6);
  const int inFlight = static_cast<int>(state.range(0));
  platform::HttpClient http;
  std::size_t completed = 0, failed = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    int outstanding = inFlight;
    for (int i = 0; i < inFlight; ++i) {
      http.send(service.authenticate(), [&](const platform::HttpResponse& r) {
        --outstanding;
        if (r.status == 200)
          ++completed;
        else
          ++failed;
      });
    }
    while (outstanding > 0) http.poll();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double perSecond = completed / seconds;
  state.counters["authenticate_per_s"] = perSecond;
  state.counters["bare_hash_per_s"] = bare;
  state.counters["ratio_vs_one_bare_hash"] = perSecond / bare;
  state.counters["failed"] = static_cast<double>(failed);
  state.counters["tcp_connections"] = static_cast<double>(http.connectionsOpened());
}
BENCHMARK(BM_AuthenticateOverLoopback)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// Sequential reads, each timed; `load` (when given) is polled between them and
// keeps `loadInFlight` authenticate requests outstanding.
std::vector<double> readLatencies(const Service& service, int reads, platform::HttpClient* load,
                                  int loadInFlight, std::size_t& hashesDone) {
  platform::HttpClient reader;
  int loadOutstanding = 0;
  std::function<void()> refill = [&] {
    while (load && loadOutstanding < loadInFlight) {
      ++loadOutstanding;
      load->send(service.authenticate(), [&](const platform::HttpResponse&) {
        --loadOutstanding;
        ++hashesDone;
      });
    }
  };
  refill();
  // Let the pool fill up before timing.
  auto warm = Clock::now();
  while (load && Clock::now() - warm < std::chrono::milliseconds(50)) load->poll();
  std::vector<double> micros;
  for (int i = 0; i < reads; ++i) {
    bool done = false;
    auto start = Clock::now();
    reader.send(service.read(), [&](const platform::HttpResponse& r) {
      if (r.status != 200) std::abort();
      done = true;
    });
    while (!done) {
      reader.poll();
      if (load) {
        load->poll();
        refill();
      }
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  while (load && loadOutstanding > 0) load->poll();
  return micros;
}

void BM_ReadLatencyWhileHashing(benchmark::State& state) {
  Service service;
  service.createUser();
  std::size_t idleHashes = 0, busyHashes = 0;
  std::vector<double> idle, busy;
  for (auto _ : state) {
    auto a = readLatencies(service, 1000, nullptr, 0, idleHashes);
    platform::HttpClient load;
    auto b = readLatencies(service, 1000, &load, 8, busyHashes);
    idle.insert(idle.end(), a.begin(), a.end());
    busy.insert(busy.end(), b.begin(), b.end());
  }
  state.counters["idle_median_us"] = percentile(idle, 0.5);
  state.counters["busy_median_us"] = percentile(busy, 0.5);
  state.counters["busy_p99_us"] = percentile(busy, 0.99);
  state.counters["ratio_busy_vs_idle_median"] = percentile(busy, 0.5) / percentile(idle, 0.5);
  state.counters["hashes_during_reads"] = static_cast<double>(busyHashes);
}
BENCHMARK(BM_ReadLatencyWhileHashing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
