// Games and score board requests: building and signing each request of both
// services (the recipe's steps 1 to 6, nothing sent) against one HMAC-SHA1 of
// the same signed text. Both are timed in turns within each iteration, so that
// the counter "ratio" (build / HMAC) compares figures taken under the same
// load. Goal: <= 5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "platform/core/crypto.h"

namespace {

using cloud::CloudOperation;
namespace games = cloud::GameOperations;
namespace board = cloud::ScoreBoardOperations;

const std::string kApiKey = "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d";
const std::string kSecret = "e5cb08b260648425e037751af077a44ac0cdb695c6bdbc7ecfe9d713a0af8257";
const std::vector<std::string> kGroup = {"ann", "bob", "cid", "dan"};

const std::function<CloudOperation()> kRows[] = {
    [] { return games::createGame("table hockey", "two players, one puck"); },
    [] { return games::getGameByName("table hockey"); },
    [] { return games::getAllGames(); },
    [] { return games::getAllGamesCount(); },
    [] { return games::getAllGamesWithPaging(10, 20); },
    [] { return board::saveUserScore("table hockey", "ann", 1250); },
    [] { return board::editScoreValueById("5a1b2c3d4e5f6071", 1300); },
    [] { return board::getScoresByUser("table hockey", "ann"); },
    [] { return board::getLowestScoreByUser("table hockey", "ann"); },
    [] { return board::getAverageScoreByUser("table hockey", "ann"); },
    [] { return board::getHighestScoreByUser("table hockey", "ann"); },
    [] { return board::getLastScoreByUser("table hockey", "ann"); },
    [] { return board::getLastGameScore("ann"); },
    [] { return board::getUserRanking("table hockey", "ann"); },
    [] { return board::getTopRankings("table hockey"); },
    [] { return board::getTopNRankings("table hockey", 10); },
    [] { return board::getTopNRankers("table hockey", 10); },
    [] { return board::getTopRankingsByGroup("table hockey", kGroup); },
    [] { return board::getTopNRankersByGroup("table hockey", kGroup); },
    [] { return board::getTopNRankersFromFacebook("table hockey", "fb-token-1", 10); },
    [] { return board::getTopNTargetRankers("table hockey", 10); },
};
constexpr int kFacebookRow = 19;

void BM_GamesSign(benchmark::State& state, int row) {
  platform::ManualClock clock(1394003109000);
  cloud::OrvaneAPI api(clock);
  api.initialize(kApiKey, kSecret);
  api.setLoggedInUser("ann");
  api.service().setSessionId("0123456789abcdef0123456789abcdef");
  // The score board sets the token before it builds the Facebook request.
  if (row == kFacebookRow) api.service().setFbAccessToken("fb-token-1");
  const auto& make = kRows[row];

  // The text the recipe signs: the sign parameters, the body, the row's values.
  const CloudOperation sample = make();
  const auto built = api.service().buildRequest(sample);
  if (!built.request) {
    state.SkipWithError("the row was refused");
    return;
  }
  cloud::ParamMap sign = api.service().populateSignParams();
  if (built.request->body) sign.insert_or_assign("body", *built.request->body);
  for (const auto& [key, value] : sample.signedValues) sign.insert_or_assign(key, value);
  const std::string text = cloud::Util::signedText(sign);
  if (cloud::Util::urlEncode(platform::base64Encode(platform::hmacSha1(kSecret, text))) !=
      built.request->headers.at("signature").asString()) {
    state.SkipWithError("the baseline text is not the one the recipe signs");
    return;
  }

  constexpr int kBatch = 32;
  using Clock = std::chrono::steady_clock;
  std::chrono::nanoseconds buildTime{0}, hmacTime{0};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto request = api.service().buildRequest(make());
      benchmark::DoNotOptimize(request);
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto digest = platform::hmacSha1(kSecret, text);
      benchmark::DoNotOptimize(digest);
    }
    const auto t2 = Clock::now();
    buildTime += t1 - t0;
    hmacTime += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["build_ns"] = static_cast<double>(buildTime.count()) / n;
  state.counters["hmac_ns"] = static_cast<double>(hmacTime.count()) / n;
  state.counters["ratio"] =
      static_cast<double>(buildTime.count()) / static_cast<double>(hmacTime.count());
  state.counters["signed_bytes"] = static_cast<double>(text.size());
}

BENCHMARK_CAPTURE(BM_GamesSign, createGame, 0);
BENCHMARK_CAPTURE(BM_GamesSign, getGameByName, 1);
BENCHMARK_CAPTURE(BM_GamesSign, getAllGames, 2);
BENCHMARK_CAPTURE(BM_GamesSign, getAllGamesCount, 3);
BENCHMARK_CAPTURE(BM_GamesSign, getAllGamesWithPaging, 4);
BENCHMARK_CAPTURE(BM_GamesSign, saveUserScore, 5);
BENCHMARK_CAPTURE(BM_GamesSign, editScoreValueById, 6);
BENCHMARK_CAPTURE(BM_GamesSign, getScoresByUser, 7);
BENCHMARK_CAPTURE(BM_GamesSign, getLowestScoreByUser, 8);
BENCHMARK_CAPTURE(BM_GamesSign, getAverageScoreByUser, 9);
BENCHMARK_CAPTURE(BM_GamesSign, getHighestScoreByUser, 10);
BENCHMARK_CAPTURE(BM_GamesSign, getLastScoreByUser, 11);
BENCHMARK_CAPTURE(BM_GamesSign, getLastGameScore, 12);
BENCHMARK_CAPTURE(BM_GamesSign, getUserRanking, 13);
BENCHMARK_CAPTURE(BM_GamesSign, getTopRankings, 14);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNRankings, 15);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNRankers, 16);
BENCHMARK_CAPTURE(BM_GamesSign, getTopRankingsByGroup, 17);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNRankersByGroup, 18);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNRankersFromFacebook, kFacebookRow);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNTargetRankers, 20);

}  // namespace
