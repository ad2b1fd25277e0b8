// Games and score board requests: building and signing each request of both
// services (the recipe's steps 1 to 6, nothing sent) against one HMAC-SHA1 of
// the same signed text. Both are timed in turns within each iteration, so that
// the counter "ratio" (build / HMAC) compares figures taken under the same
// load. Goal: <= 5.
#include <functional>

#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "sign_ratio.h"

namespace {

using cloud::CloudOperation;
namespace games = cloud::GameOperations;
namespace board = cloud::ScoreBoardOperations;

// Finds what it costs to build and sign each game and score board request. Registrations pass a
// row number to BM_GamesSign, which hands that entry of kRows to signratio::measure; measure
// builds it once as a sample, checks the baseline text against the sample's signature, then times
// repeated builds. That number is the only link between a benchmark's name and its operation, so
// table and registrations must change together.
const std::vector<std::string> kGroup = {"ann", "bob", "cid", "dan"};

// The position in this table is the row number used below. An entry inserted at 3 would be timed
// under the name getAllGamesCount, and all later names would shift too, with no error; a new one
// put at the end takes 21 and disturbs nothing.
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
// Must stay the index of the getTopNRankersFromFacebook entry: it picks both the row and the extra
// token setting, whose text matches the token that row passes.
constexpr int kFacebookRow = 19;

// The index is not checked, so row must lie within kRows, 0 to 20.
void BM_GamesSign(benchmark::State& state, int row) {
  signratio::measure(
      state, [&](const cloud::OrvaneAPI&) { return kRows[row](); },
      [&](cloud::OrvaneAPI& api) {
        // Set before measure builds its sample, so the checked text and the timed requests come
        // from the same settings.
        api.service().setSessionId("0123456789abcdef0123456789abcdef");
        // The score board sets the token before it builds the Facebook request.
        if (row == kFacebookRow) api.service().setFbAccessToken("fb-token-1");
      });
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
// This row and the next read kGroup, filled once at start-up, so making the list of names is not
// timed.
BENCHMARK_CAPTURE(BM_GamesSign, getTopRankingsByGroup, 17);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNRankersByGroup, 18);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNRankersFromFacebook, kFacebookRow);
BENCHMARK_CAPTURE(BM_GamesSign, getTopNTargetRankers, 20);

}  // namespace
