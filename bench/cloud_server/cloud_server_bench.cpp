// Benchmarks of the local cloud service on loopback, each against a baseline
// measured in the same run:
// - authenticate requests per second, against one bare argon2id hash (the
//   cost that dominates) on one thread with the same parameters;
// - the latency of a cheap read while the hasher pool is kept busy, against
//   the same read on an idle service: the hashing is off the request path;
// - the rate of one real user's logins while 20 clients flood the service with
//   correctly signed wrong-password logins, against the rate without the flood.
// --quick (besides Google Benchmark's flags) makes the flood's windows a tenth
// as long: a check that every row runs, not a measurement.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud_server/cloud_server.h"
#include "platform/core/crypto.h"
#include "platform/core/http.h"
#include "platform/core/json.h"

namespace {

using Clock = std::chrono::steady_clock;

// These two strings go into the service's configuration and into the signature of the requests
// built below, so both ends use the same pair.
const std::string kApiKey = "bench-api-key";
const std::string kSecretKey = "bench-secret-key";
// Shared by the service's hasher and bareHashesPerSecond: a change here moves both sides of
// ratio_vs_one_bare_hash together.
constexpr std::size_t kArgonKiB = 19456;  // the service's default cost
bool quick = false;                       // --quick

// The time is UTC with whole seconds and a fixed ".000", so identical requests built within one
// second carry the same stamp and thus the same signature.
std::string stampNow() {
  platform::UtcTime t = platform::SystemClock::instance().utcNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// Percent-encodes the three base64 characters that have a meaning of their own in URLs; "ab+/="
// becomes "ab%2B%2F%3D". Letters and digits pass through unchanged.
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

// A running service with a fresh database in its own temporary folder, so accounts and login
// failures of one benchmark do not reach the next. It also builds the signed requests, which the
// caller sends through a client of its own.
struct Service {
  std::filesystem::path dir;
  std::unique_ptr<cloud_server::CloudServer> server;

  Service() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cloud_bench_XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why it gets the string's writable
    // buffer and not c_str().
    dir = mkdtemp(pattern.data());
    cloud_server::CloudServerConfig config;
    // Port 0 lets the system choose a free port; request() takes the resulting address from
    // baseUrl().
    config.port = 0;
    config.dbPath = (dir / "cloud.db").string();
    config.keys = {kApiKey, kSecretKey};
    config.hasher.memoryKiB = kArgonKiB;
    auto started = cloud_server::CloudServer::start(config);
    if (!started) std::abort();
    server = std::move(started.value());
  }
  ~Service() {
    // The server has to go before the folder that holds its database. Left to member destruction,
    // it would end only after remove_all had run.
    server.reset();
    std::filesystem::remove_all(dir);
  }

  // `sign` holds the parameters to be signed beyond the common ones and is taken by value because
  // the common ones are added to it. The signature is an HMAC-SHA1 over each name followed
  // directly by its value, in the map's key order. For read() the text is apiKey, timeStamp,
  // userName, version: "apiKeybench-api-keytimeStamp...userNamebenchversion1.0". A body, when
  // there is one, sorts between apiKey and timeStamp.
  platform::HttpRequest request(const std::string& method, const std::string& path,
                                const std::string& body,
                                std::map<std::string, std::string> sign) const {
    // Taken once, since the header must repeat the very stamp that was signed; a second call could
    // fall into the next second.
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

  platform::HttpRequest authenticate() const { return authenticate("bench", "bench password"); }
  // Name and password are pasted into the JSON without escaping, so they must not contain quotes,
  // backslashes or control characters.
  platform::HttpRequest authenticate(const std::string& name, const std::string& password) const {
    return request(
        "POST", "1.0/user/authenticateAndCreateSession",
        R"({"orvane":{"user":{"password":")" + password + R"(","userName":")" + name + R"("}}})",
        {});
  }
  // The user name stands in the path and is signed as a parameter too; the two must be changed
  // together.
  platform::HttpRequest read() const {
    return request("GET", "1.0/user/bench", "", {{"userName", "bench"}});
  }

  // Blocks until the account exists. Whatever the name, the password is "bench password", so the
  // flood's "guess N" is wrong for the accounts made here.
  void createUser(const std::string& name = "bench") const {
    platform::HttpClient http;
    bool done = false;
    // The callback writes to `done` on this stack frame, so the function must keep polling until
    // the answer has come.
    http.send(
        request("POST", "1.0/user",
                R"({"orvane":{"user":{"email":")" + name +
                    R"(@example.com","password":"bench password","userName":")" + name + R"("}}})",
                {}),
        [&](const platform::HttpResponse& r) {
          if (r.status != 200) std::abort();
          done = true;
        });
    while (!done) http.poll();
  }
};

// Hashes one after another on the calling thread. 14 is the length of "bench password", 2 the
// number of passes, and libsodium takes the memory in bytes, hence 19456 * 1024 = 19,922,944.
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
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  if (sodium_init() < 0) std::abort();
  Service service;
  service.createUser();
  // Measured before any login is sent, so that the baseline does not share the processor with the
  // service's own hashing.
  const double bare = bareHashesPerSecond(6);
  const int inFlight = static_cast<int>(state.range(0));
  platform::HttpClient http;
  std::size_t completed = 0, failed = 0;
  double seconds = 0;
  // Each iteration sends a whole batch and waits for its last answer before the next starts. With
  // 16 in flight and 4 iterations that makes 64 logins, and the slowest of a batch sets its time.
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
  // Only answers with status 200 count, while the time covers the failed ones too; a rate is
  // therefore to be read together with the "failed" counter.
  const double perSecond = completed / seconds;
  state.counters["authenticate_per_s"] = perSecond;
  state.counters["bare_hash_per_s"] = bare;
  // Above 1 means the service gets through more logins than one thread could hash, which takes
  // hashing in parallel.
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

// Sorts its own copy and takes the element at the truncated index, without interpolation: of 1000
// values, 0.5 gives index 499 (499.5) and 0.99 gives 989 (989.01). The list must not be empty, as
// size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

// Sequential reads, each timed; `load` (when given) is polled between them and
// keeps `loadInFlight` authenticate requests outstanding.
std::vector<double> readLatencies(const Service& service, int reads, platform::HttpClient* load,
                                  int loadInFlight, std::size_t& hashesDone) {
  platform::HttpClient reader;
  // The load's callbacks change this local through a reference, so the function drains the
  // outstanding logins before it returns.
  int loadOutstanding = 0;
  // Tops the load up to loadInFlight and does nothing without a load client. The callbacks only
  // count down; new logins are sent from the read loop.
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
    // Reads and load share this thread, so the client's work for the load falls within the timed
    // span of a busy read.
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

// The idle reads come first on the same service, and the load is drained before readLatencies
// returns, so no login is left running into another iteration's idle part.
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
  // Near 1 means that reads are not held up by the hashing; were they queued behind it, the ratio
  // would grow with the cost of a hash.
  state.counters["ratio_busy_vs_idle_median"] = percentile(busy, 0.5) / percentile(idle, 0.5);
  state.counters["hashes_during_reads"] = static_cast<double>(busyHashes);
}
BENCHMARK(BM_ReadLatencyWhileHashing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One real user logging in again and again (the next login when the last is
// answered) for `seconds`; the logins per second that succeeded.
double realLoginsPerSecond(const Service& service, double seconds, std::size_t& refused) {
  platform::HttpClient http;
  std::size_t succeeded = 0;
  bool waiting = false;
  auto start = Clock::now();
  // `|| waiting` keeps the loop going until the last login is answered, because its callback
  // refers to locals. The run may thus exceed `seconds`, and the rate is divided by the time
  // really taken.
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds || waiting) {
    if (!waiting) {
      waiting = true;
      http.send(service.authenticate(), [&](const platform::HttpResponse& r) {
        waiting = false;
        if (r.status == 200)
          ++succeeded;
        else
          ++refused;
      });
    }
    http.poll();
    // Leaves the processor to the service between polls, at the price of noticing an answer up to
    // about 200 microseconds late, with and without the flood alike.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return succeeded / std::chrono::duration<double>(Clock::now() - start).count();
}

// Passed through the benchmark's integer arguments and cast back. OtherAccounts gives each client
// one existing account, MadeUpNames a new name for every request, and TheRealAccount aims all
// clients at the account whose logins are measured.
enum class FloodTarget { OtherAccounts, MadeUpNames, TheRealAccount };

// 20 clients on their own threads, each keeping 8 wrong-password logins
// outstanding, correctly signed (the signing key ships in every client).
class Flood {
 public:
  // The threads start here and hold a reference to the service, which must outlive this object.
  Flood(const Service& service, FloodTarget target) {
    for (int client = 0; client < kClients; ++client) {
      threads_.emplace_back([this, &service, target, client] { run(service, target, client); });
    }
  }
  // Threads see the flag at their next pass and are joined; logins still outstanding then are not
  // waited for and not counted.
  ~Flood() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }
  static constexpr int kClients = 20;
  // Atomic because all client threads add to them while the benchmark reads them.
  std::atomic<std::size_t> wrong{0}, refusedAtOnce{0}, busy{0}, other{0};

 private:
  void run(const Service& service, FloodTarget target, int client) {
    platform::HttpClient http;
    int outstanding = 0;
    std::size_t sent = 0;
    while (!stop_) {
      while (outstanding < 8) {
        // For client 3 the name is "bench", "target3", or "ghost-3-0" and then "ghost-3-1". `sent`
        // rises before the password is built, so guesses start at "guess 1" and differ within a
        // client.
        std::string name = target == FloodTarget::TheRealAccount ? "bench"
                           : target == FloodTarget::OtherAccounts
                               ? "target" + std::to_string(client)
                               : "ghost-" + std::to_string(client) + "-" + std::to_string(sent);
        ++outstanding;
        ++sent;
        http.send(service.authenticate(name, "guess " + std::to_string(sent)),
                  [&](const platform::HttpResponse& r) {
                    --outstanding;
                    if (r.status == 401)
                      ++wrong;
                    else if (r.status == 429)
                      ++refusedAtOnce;
                    else if (r.status == 503)
                      ++busy;
                    else
                      ++other;
                  });
      }
      http.poll();
      // Refusals come at most every 250 ms a connection and checks take a hash:
      // polling more often would only burn the machine's time, not the service's.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void BM_RealLoginsUnderAWrongPasswordFlood(benchmark::State& state) {
  const auto target = static_cast<FloodTarget>(state.range(0));
  // How long the flood runs before the real logins are counted: at first the
  // flooded accounts still have their free failures; later they mostly wait.
  const auto settle = std::chrono::milliseconds(state.range(1) / (quick ? 10 : 1));
  // Length of each counting window. Quick mode also divides the settling time by ten, so 500 ms
  // becomes 50 ms.
  const double seconds = quick ? 0.4 : 4;
  double quiet = 0, flooded = 0;
  std::size_t quietRefused = 0, floodedRefused = 0;
  std::size_t wrong = 0, refusedAtOnce = 0, busy = 0, other = 0;
  // The results are assigned, not summed, so they describe the last iteration; the registration
  // below asks for just one.
  for (auto _ : state) {
    Service service;
    service.createUser();
    // These names must match those Flood::run builds for OtherAccounts, or that case would turn
    // into one of unknown names.
    for (int i = 0; i < Flood::kClients; ++i) service.createUser("target" + std::to_string(i));
    quiet = realLoginsPerSecond(service, seconds, quietRefused);
    // Declared after the service, so it is destroyed first and its threads are joined while the
    // service still exists.
    Flood flood(service, target);
    std::this_thread::sleep_for(settle);
    flooded = realLoginsPerSecond(service, seconds, floodedRefused);
    // Read while the flood is still running: a snapshot that includes the settling time as well as
    // the counted window.
    wrong = flood.wrong, refusedAtOnce = flood.refusedAtOnce, busy = flood.busy;
    other = flood.other;
  }
  state.counters["quiet_logins_per_s"] = quiet;
  state.counters["flooded_logins_per_s"] = flooded;
  state.counters["ratio_flooded_vs_quiet"] = flooded / quiet;
  state.counters["real_refused"] = static_cast<double>(floodedRefused);
  state.counters["flood_401"] = static_cast<double>(wrong);
  state.counters["flood_429"] = static_cast<double>(refusedAtOnce);
  state.counters["flood_503"] = static_cast<double>(busy);
  state.counters["flood_other"] = static_cast<double>(other);
}
BENCHMARK(BM_RealLoginsUnderAWrongPasswordFlood)
    ->ArgNames({"target", "settle_ms"})
    ->Args({static_cast<int>(FloodTarget::OtherAccounts), 500})
    ->Args({static_cast<int>(FloodTarget::OtherAccounts), 20'000})
    ->Args({static_cast<int>(FloodTarget::MadeUpNames), 500})
    ->Args({static_cast<int>(FloodTarget::MadeUpNames), 5'000})
    ->Args({static_cast<int>(FloodTarget::TheRealAccount), 500})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // --quick is taken out here because Google Benchmark does not know it and
  // ReportUnrecognizedArguments would end the program. The program name stays in front, where
  // Initialize expects it.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--quick") {
      quick = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  // Initialize removes the flags it knows and lowers count accordingly, so afterwards count, not
  // args.size(), tells how many arguments are left.
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
