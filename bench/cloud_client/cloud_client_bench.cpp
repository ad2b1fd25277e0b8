// Cloud client figures, each against a baseline measured in the same run:
//   sign    building and signing a createUser request (recipe steps 1-6)
//           vs one HMAC-SHA1 over the same signed text        (goal: <= 5x)
//   read    reading a 2 KB user answer into records
//           vs nlohmann-json's parse of the same text          (goal: <= 2x)
//   flight  100 authenticate requests in flight on one thread against the
//           local service vs the same 100 sent one after another; also the
//           TCP connections the client opened.
#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "cloud_client/OrvaneAPI.h"
#include "platform/core/crypto.h"
#include "settings/BuildSettings.h"
#ifdef TH_WITH_CLOUD_SERVER
#include "cloud_server/cloud_server.h"
#endif

namespace {

// The function-local static is one clock for both signing benchmarks and stays alive until the
// process exits. Read as milliseconds since 1970, 1394003109000 is 2014-03-05T07:05:09Z, the time
// the sample user answer also carries.
platform::ManualClock& fixedClock() {
  static platform::ManualClock clock(1394003109000);
  return clock;
}

// The client is set up outside the loop, so an iteration pays only for describing the operation,
// building the request and signing it. Nothing is sent.
void BM_SignCreateUser(benchmark::State& state) {
  cloud::OrvaneAPI api(fixedClock());
  api.initialize(settings::kApiKey, settings::kSecretKey);
  for (auto _ : state) {
    auto built = api.service().buildRequest(
        cloud::UserService::createUserOperation("ann", "pw one", "ann@example.com"));
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_SignCreateUser);

// Gives the floor for signing: the request is built once, untimed, only to obtain the body, and
// the loop then hashes one ready text.
void BM_SignBaselineHmac(benchmark::State& state) {
  cloud::OrvaneAPI api(fixedClock());
  api.initialize(settings::kApiKey, settings::kSecretKey);
  const auto built = api.service().buildRequest(
      cloud::UserService::createUserOperation("ann", "pw one", "ann@example.com"));
  cloud::ParamMap sign = api.service().populateSignParams();
  // The body joins the sign parameters under the key "body", so the text hashed below has the
  // length of a real createUser text and not just that of the common parameters. The request must
  // have been built with a body, since both are dereferenced here.
  sign.insert_or_assign("body", *built.request->body);
  const std::string text = cloud::Util::signedText(sign);
  for (auto _ : state) {
    auto digest = platform::hmacSha1(settings::kSecretKey, text);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_SignBaselineHmac);

// A user answer of about 2 KB: a profile and a few attached documents.
std::string userAnswer() {
  std::string docs;
  for (int i = 0; i < 9; ++i) {
    if (i) docs += ",";
    // The fixed part of the id has 23 hex digits and i adds the last, giving the 24 of an object
    // id. This holds only while i is a single digit: the loop runs from 0 to 8, and a tenth step
    // would still fit but an eleventh would not.
    docs += R"({"_id":{"$oid":"5a1b2c3d4e5f60718293a4b)" + std::to_string(i) +
            R"("},"_$owner":{"owner":"ann"},"_$createdAt":"2014-03-05T07:05:09.000Z",)"
            R"("level":)" +
            std::to_string(i) + R"(,"name":"doc number )" + std::to_string(i) +
            R"(","loc":[12.5,77.25]})";
  }
  // The closing text after the documents ends the jsonDoc array and then five objects: user,
  // users, response, orvane and the outermost one. A level added at the top needs its brace there
  // too, or neither reader can parse the answer.
  std::string answer =
      R"({"orvane":{"response":{"success":true,"users":{"user":{"userName":"ann",)"
      R"("email":"ann@example.com","sessionId":"0123456789abcdef0123456789abcdef",)"
      R"("accountLocked":false,"createdOn":"2014-03-05T07:05:09.000Z","profile":{)"
      R"("firstName":"Ann","lastName":"Smith","sex":"Female","mobile":"+4712345678",)"
      R"("line1":"Street 1","line2":"Floor 2","city":"Oslo","state":"Oslo","country":"Norway",)"
      R"("pincode":"0150","homeLandLine":"22000000","officeLandLine":"23000000",)"
      R"("dateOfBirth":"1990-01-01"},"jsonDoc":[)" +
      docs + "]}}}}}";
  return answer;
}

void BM_ReadUserAnswer(benchmark::State& state) {
  const std::string answer = userAnswer();
  cloud::OrvaneAPI api;
  const cloud::RestConnector::AnswerKind kind{.resource = "user"};
  for (auto _ : state) {
    // Parsing belongs inside the timed loop because the baseline parses the same text. It also has
    // to be repeated, as the next line moves the decoded tree away.
    auto decoded = platform::parseJson(answer);
    auto result = api.connector().successRequest(answer, std::move(*decoded), kind);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_ReadUserAnswer);

// Only turns the text into a generic tree, with no records built from it, so the ratio shows what
// the records cost on top of a parse.
void BM_ReadBaselineNlohmann(benchmark::State& state) {
  const std::string answer = userAnswer();
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(answer);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_ReadBaselineNlohmann);

#ifdef TH_WITH_CLOUD_SERVER
struct LocalService {
  LocalService() {
    // The process id in the name keeps two benchmark processes running at the same time out of
    // each other's database.
    dir = std::filesystem::temp_directory_path() / ("cloud_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    cloud_server::CloudServerConfig config;
    // Port 0 lets the system choose a free port. The client can therefore be pointed at the
    // service only after the start, when server->port() is known.
    config.port = 0;
    config.keys = {settings::kApiKey, settings::kSecretKey};
    config.adminKey = settings::kAdminKey;
    config.dbPath = (dir / "cloud.db").string();
    config.hasher.memoryKiB = 1024;  // the figure is about transport, not argon2id
    config.hasher.workers = 4;
    server = std::move(cloud_server::CloudServer::start(config).value());
    api.initialize(settings::kApiKey, settings::kSecretKey);
    api.setLocalURL("http://", "127.0.0.1", server->port());
    // One account per request of a wave: the service lets one account be
    // checked only twice at once, and this figure is about the transport.
    int done = 0;
    for (int i = 0; i < kWave; ++i) {
      const std::string name = "ann" + std::to_string(i);
      // Both callbacks count, so a refused account cannot leave the wait below spinning forever.
      // The names ann0 to ann99 are the ones authenticateWave logs in with.
      api.buildUserService().createUser(
          name, "pw", name + "@example.com",
          {.onSuccess = [&](const cloud::OrvaneResult&) { ++done; },
           .onException = [&](const cloud::OrvaneException&) { ++done; }});
    }
    while (done < kWave) api.poll();
  }
  static constexpr int kWave = 100;
  // The server goes first because its database file lies in the directory that is removed next.
  ~LocalService() {
    server.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<cloud_server::CloudServer> server;
  cloud::OrvaneAPI api;
};

// Built on the first call and shared by both flight benchmarks, so accounts and open connections
// carry over from one to the other.
LocalService& localService() {
  static LocalService service;
  return service;
}

void authenticateWave(benchmark::State& state, bool allAtOnce) {
  auto& s = localService();
  auto& users = s.api.buildUserService();
  // Taken after localService() has created the accounts, so tcp_opened leaves out connections made
  // during set-up or by an earlier benchmark.
  const std::size_t openedBefore = s.api.http().connectionsOpened();
  int failures = 0;
  for (auto _ : state) {
    int done = 0;
    // The callbacks refer to this iteration's done, which stays valid because the iteration ends
    // only when all 100 answers are in.
    cloud::ResponseCallback cb{
        .onSuccess = [&](const cloud::OrvaneResult&) { ++done; },
        .onException = [&](const cloud::OrvaneException&) { ++done, ++failures; }};
    for (int i = 0; i < LocalService::kWave; ++i) {
      users.authenticate("ann" + std::to_string(i), "pw", cb);
      // One by one, request i must be answered before the next is sent: after i = 0 the loop polls
      // until done is 1. The final wait then finds done at 100 and ends at once.
      if (!allAtOnce) {
        while (done <= i) s.api.poll();
      }
    }
    while (done < LocalService::kWave) {
      s.api.poll();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  state.counters["failures"] = failures;
  state.counters["tcp_opened"] =
      static_cast<double>(s.api.http().connectionsOpened() - openedBefore);
  state.counters["tcp_opened_total"] = static_cast<double>(s.api.http().connectionsOpened());
}

void BM_Authenticate100InFlight(benchmark::State& state) {
  authenticateWave(state, true);
}
void BM_Authenticate100OneByOne(benchmark::State& state) {
  authenticateWave(state, false);
}
// The fixed count becomes part of the registered name as "/iterations:5". The ratio table in main
// spells that suffix out, so the two must change together.
BENCHMARK(BM_Authenticate100InFlight)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Authenticate100OneByOne)->Iterations(5)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // Each row holds a label, the measured benchmark, its baseline and the goal. The last pair is
  // registered only when TH_WITH_CLOUD_SERVER is defined.
  return bench::runBenchmarks(
      argc, argv,
      {{"sign createUser / one HMAC-SHA1", "BM_SignCreateUser", "BM_SignBaselineHmac", "at most 5"},
       {"read 2 KB user answer / nlohmann parse", "BM_ReadUserAnswer", "BM_ReadBaselineNlohmann",
        "at most 2"},
       {"100 authenticate in flight / one by one", "BM_Authenticate100InFlight/iterations:5",
        "BM_Authenticate100OneByOne/iterations:5", ""}});
}
