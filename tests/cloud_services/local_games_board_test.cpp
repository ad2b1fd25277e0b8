// The games catalogue and the score board of the local cloud service through
// the real client: every ranking from a small table of scores, by group, from
// the Facebook table, around the session's user, and bad input refused with
// nothing changed.
#include <variant>

#include "cloud_client/CloudRequest.h"
#include "cloud_server/game_service.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"
#include "local_games_fixture.h"

namespace {

using cloud::Game;
using cloud::Score;

// (user, value) of every score of a game answer, in the answer's order.
using Board = std::vector<std::pair<std::string, double>>;

// The score list is a variant, so at most one of the two branches below adds anything: a lone
// Score becomes a board of one row, and a vector keeps its order. A null game or a list of neither
// kind gives an empty board.
Board boardOf(const std::shared_ptr<Game>& game) {
  Board board;
  if (!game) return board;
  auto add = [&](const Score& s) {
    // A missing user reads as "?" and a missing value as -1. Neither occurs in the expected
    // tables, so an incomplete score shows up as a mismatch instead of throwing.
    board.emplace_back(s.getUserName().value_or("?"), s.getValue().value_or(-1));
  };
  if (auto* one = std::get_if<Score>(&game->getScoreList())) add(*one);
  if (auto* list = std::get_if<std::vector<Score>>(&game->getScoreList())) {
    for (const Score& s : *list) add(s);
  }
  return board;
}

// The base class has already started the server and set up api when the two service references are
// taken here. They refer to the same service objects for the whole test, so a session id set on
// board stays in force for its later calls until it is cleared.
class LocalGamesBoard : public local_games::LocalService {
 protected:
  LocalGamesBoard() : games(api.buildGameService()), board(api.buildScoreBoardService()) {}

  // A fault is recorded as a non-fatal failure and the test goes on, so the returned pointer can
  // be null. Callers that dereference it have to check it, while boardOf copes with null by
  // itself.
  std::shared_ptr<Game> game(const std::function<void(const cloud::ResponseCallback&)>& op) {
    auto out = run(op);
    EXPECT_FALSE(out.error) << out.why();
    return out.one<Game>();
  }
  // Saves one score and returns its id, or an empty string when the answer holds no single Score
  // with an id. The answer to a save is expected to carry both the id and the creation time.
  std::string save(const std::string& gameName, const std::string& user, double value) {
    auto saved = game([&](auto& cb) { board.saveUserScore(gameName, user, value, cb); });
    auto* score = saved ? std::get_if<Score>(&saved->getScoreList()) : nullptr;
    EXPECT_TRUE(score && score->getScoreId() && score->getCreatedOn());
    return score && score->getScoreId() ? *score->getScoreId() : std::string();
  }
  // ann 30, 50, 40; bob 50 (after ann's 50), 10; cat 70; dan 20.
  void fillPuck() {
    // A fatal assertion leaves just this helper, not the test that called it. If the game can't be
    // made, no score is saved and bobsTen stays empty.
    ASSERT_TRUE(game([&](auto& cb) { games.createGame("puck", "table hockey", cb); }));
    // The order of the saves is part of the data. Ann's 50 comes before bob's equal 50, which
    // decides the tie, and ann's 40 comes after her 50, so her last score differs from her
    // highest.
    for (auto [user, value] :
         Board{{"ann", 30}, {"ann", 50}, {"bob", 50}, {"ann", 40}, {"cat", 70}, {"dan", 20}}) {
      save("puck", user, value);
    }
    // Bob's weakest score is saved last and its id kept, so that a test can edit it and watch his
    // best change.
    bobsTen = save("puck", "bob", 10);
  }

  cloud::GameService& games;
  cloud::ScoreBoardService& board;
  // Id of bob's score of 10, empty until fillPuck has run to its end.
  std::string bobsTen;
};

TEST_F(LocalGamesBoard, CatalogueCreatesListsPagesCountsAndRefusesATakenName) {
  for (const char* name : {"puck", "goal", "rink"}) {
    auto made = game([&](auto& cb) { games.createGame(name, std::string("about ") + name, cb); });
    ASSERT_TRUE(made);
    EXPECT_EQ(made->getName(), name);
  }
  // The refused create must leave the first "goal" as it was: its description is still "about
  // goal" below, and the list still holds three games.
  expectFault(run([&](auto& cb) { games.createGame("goal", "again", cb); }), "2101", "409");
  EXPECT_EQ(game([&](auto& cb) { games.getGameByName("goal", cb); })->getDescription(),
            "about goal");
  expectFault(run([&](auto& cb) { games.getGameByName("nope", cb); }), "2102", "404");
  EXPECT_EQ(run([&](auto& cb) { games.getAllGames(cb); }).many<Game>().size(), 3u);
  // The arguments are the page size, then the number of games to skip. Of puck, goal, rink in
  // order of creation, skipping one and taking two leaves goal and rink.
  auto page = run([&](auto& cb) { games.getAllGamesWithPaging(2, 1, cb); }).many<Game>();
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]->getName(), "goal");
  EXPECT_EQ(page[1]->getName(), "rink");
  EXPECT_EQ(game([&](auto& cb) { games.getAllGamesCount(cb); })->getTotalRecords(), 3);
}

TEST_F(LocalGamesBoard, RankingsComeFromTheScoresInBoardOrder) {
  fillPuck();
  // One row of the table: the text shown on failure, the call to make, and the board it must give,
  // order included.
  struct Case {
    const char* what;
    std::function<void(const cloud::ResponseCallback&)> op;
    Board expected;
  };
  // The calls capture the fixture by reference and run inside this test. Ann's average row works
  // out as (30 + 50 + 40) / 3 = 40, which happens to equal her last score.
  const std::vector<Case> cases = {
      {"top rankings: every score, highest first, equal ones earlier first",
       [&](auto& cb) { board.getTopRankings("puck", cb); },
       {{"cat", 70}, {"ann", 50}, {"bob", 50}, {"ann", 40}, {"ann", 30}, {"dan", 20}, {"bob", 10}}},
      {"top 3 rankings",
       [&](auto& cb) { board.getTopNRankings("puck", 3, cb); },
       {{"cat", 70}, {"ann", 50}, {"bob", 50}}},
      {"top rankers: each user once with their best",
       [&](auto& cb) { board.getTopNRankers("puck", 10, cb); },
       {{"cat", 70}, {"ann", 50}, {"bob", 50}, {"dan", 20}}},
      {"top 2 rankers",
       [&](auto& cb) { board.getTopNRankers("puck", 2, cb); },
       {{"cat", 70}, {"ann", 50}}},
      {"a user's scores, newest first",
       [&](auto& cb) { board.getScoresByUser("puck", "ann", cb); },
       {{"ann", 40}, {"ann", 50}, {"ann", 30}}},
      {"lowest", [&](auto& cb) { board.getLowestScoreByUser("puck", "ann", cb); }, {{"ann", 30}}},
      {"highest", [&](auto& cb) { board.getHighestScoreByUser("puck", "ann", cb); }, {{"ann", 50}}},
      {"average", [&](auto& cb) { board.getAverageScoreByUser("puck", "ann", cb); }, {{"ann", 40}}},
      {"last", [&](auto& cb) { board.getLastScoreByUser("puck", "ann", cb); }, {{"ann", 40}}},
      {"rankings of a group",
       [&](auto& cb) {
         // Zed has no scores and adds no row, but doesn't turn the answer into a fault. Cat's 70
         // and bob's 50 must be missing although they rank high on the full board.
         board.getTopRankingsByGroup("puck", {"ann", "dan", "zed"}, cb);
       },
       {{"ann", 50}, {"ann", 40}, {"ann", 30}, {"dan", 20}}},
      {"rankers of a group",
       [&](auto& cb) {
         // Dan is named before ann here, yet ann comes first: the order follows the scores, not
         // the group.
         board.getTopNRankersByGroup("puck", {"dan", "ann", "zed"}, cb);
       },
       {{"ann", 50}, {"dan", 20}}},
      {"a group of nobody here",
       [&](auto& cb) { board.getTopNRankersByGroup("puck", {"zed"}, cb); },
       {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(boardOf(game(c.op)), c.expected) << c.what;
  }
  // Ranks among the rankers; equal bests share one.
  for (auto [user, rank] :
       std::vector<std::pair<std::string, int>>{{"cat", 1}, {"ann", 2}, {"bob", 2}, {"dan", 4}}) {
    // The rank is read from the raw JSON of the answer. Cat's 70 is rank 1, ann and bob with 50
    // share rank 2, and dan's 20 is rank 4 because three rankers stand above him.
    auto ranked = run([&](auto& cb) { board.getUserRanking("puck", user, cb); });
    ASSERT_TRUE(ranked.one<Game>()) << ranked.why();
    auto answer = platform::parseJson(ranked.one<Game>()->getStrResponse());
    ASSERT_TRUE(answer.ok());
    const platform::Json* score =
        (*answer)["orvane"]["response"]["games"]["game"]["scores"].find("score");
    ASSERT_TRUE(score);
    EXPECT_EQ(score->getNumber("rank"), rank) << user;
  }
  // A user without a score in a known game gives 2103, while an unknown game gives 2102, though
  // both are a 404.
  expectFault(run([&](auto& cb) { board.getUserRanking("puck", "zed", cb); }), "2103", "404");
  expectFault(run([&](auto& cb) { board.getTopNRankers("nope", 3, cb); }), "2102", "404");
}

TEST_F(LocalGamesBoard, AnEditedScoreMovesItsUserOnTheBoard) {
  fillPuck();
  ASSERT_FALSE(bobsTen.empty());
  // Raising bob's 10 to 90 makes it his new best and puts him above cat's 70.
  game([&](auto& cb) { board.editScoreValueById(bobsTen, 90, cb); });
  EXPECT_EQ(boardOf(game([&](auto& cb) { board.getTopNRankers("puck", 2, cb); })),
            (Board{{"bob", 90}, {"cat", 70}}));
  // Down again: bob's best is his other score once more.
  game([&](auto& cb) { board.editScoreValueById(bobsTen, 5, cb); });
  // With the edited score at 5, bob's best is his 50 again. He is listed after ann because her 50
  // was saved earlier.
  EXPECT_EQ(boardOf(game([&](auto& cb) { board.getTopNRankers("puck", 10, cb); })),
            (Board{{"cat", 70}, {"ann", 50}, {"bob", 50}, {"dan", 20}}));
  // The lowest being 5, not 10, shows that the edit replaced the value of the stored score.
  EXPECT_EQ(boardOf(game([&](auto& cb) { board.getLowestScoreByUser("puck", "bob", cb); })),
            (Board{{"bob", 5}}));
  expectFault(run([&](auto& cb) { board.editScoreValueById("999999", 1, cb); }), "2103", "404");
  // Text that is no plain id gets the same answer as an id nobody has.
  expectFault(run([&](auto& cb) { board.editScoreValueById("1 OR 1=1", 1, cb); }), "2103", "404");
}

TEST_F(LocalGamesBoard, LastGameIsTheUsersNewestScoreOfAnyGame) {
  fillPuck();
  ASSERT_TRUE(game([&](auto& cb) { games.createGame("goal", "shoot-out", cb); }));
  // This is ann's lowest score, but her newest across both games, so a pick by value or within
  // puck alone would fail below.
  save("goal", "ann", 5);
  auto last = game([&](auto& cb) { board.getLastGameScore("ann", cb); });
  ASSERT_TRUE(last);
  EXPECT_EQ(last->getName(), "goal");
  EXPECT_EQ(boardOf(last), (Board{{"ann", 5}}));
  expectFault(run([&](auto& cb) { board.getLastGameScore("zed", cb); }), "2103", "404");
}

TEST_F(LocalGamesBoard, FacebookRankersAreTheTokensAccountAndItsFriendsHere) {
  fillPuck();
  using cloud_server::FacebookAccount;
  using cloud_server::GameService;
  // Filled while the service runs, as the operator's tool does.
  ASSERT_TRUE(GameService::addFacebookAccount(
                  dbPath, FacebookAccount{"tok-ann", "ann", "f1", "Ann A", "pa", {"f2", "f3"}})
                  .ok());
  // Cat is f2, one of the friends listed in ann's account. The other friend, f3, has no account
  // here and adds nothing to the ranking.
  ASSERT_TRUE(GameService::addFacebookAccount(
                  dbPath, FacebookAccount{"tok-cat", "cat", "f2", "Cat C", "pc", {}})
                  .ok());
  // Bob is f4, who isn't among ann's friends yet, so his 50 must be missing from the first
  // ranking.
  ASSERT_TRUE(GameService::addFacebookAccount(
                  dbPath, FacebookAccount{"tok-bob", "bob", "f4", "Bob B", "pb", {}})
                  .ok());
  auto ranked =
      game([&](auto& cb) { board.getTopNRankersFromFacebook("puck", "tok-ann", 10, cb); });
  EXPECT_EQ(boardOf(ranked), (Board{{"cat", 70}, {"ann", 50}}));
  // The pointer refers into ranked, which has to stay alive while the profiles are checked. The
  // exact size is asserted first because the rows are then read by index.
  auto* list = ranked ? std::get_if<std::vector<Score>>(&ranked->getScoreList()) : nullptr;
  ASSERT_TRUE(list && list->size() == 2);
  ASSERT_TRUE((*list)[0].getFacebookProfile());
  EXPECT_EQ((*list)[0].getFacebookProfile()->getName(), "Cat C");
  EXPECT_EQ((*list)[0].getFacebookProfile()->getId(), "f2");
  EXPECT_EQ((*list)[1].getFacebookProfile()->getPicture(), "pa");
  // A replaced account keeps only its new token and friends.
  ASSERT_TRUE(GameService::addFacebookAccount(
                  dbPath, FacebookAccount{"tok-ann-2", "ann", "f1", "Ann A", "pa", {"f4"}})
                  .ok());
  // Ann's friend is now f4, bob, and cat no longer counts. Ann and bob both have 50, so the limit
  // of 1 keeps ann, whose score is earlier.
  EXPECT_EQ(boardOf(game(
                [&](auto& cb) { board.getTopNRankersFromFacebook("puck", "tok-ann-2", 1, cb); })),
            (Board{{"ann", 50}}));
  // The account still exists under its new token, but the old one no longer opens it.
  expectFault(run([&](auto& cb) { board.getTopNRankersFromFacebook("puck", "tok-ann", 10, cb); }),
              "2104", "401");
  board.setFbAccessToken(std::nullopt);
}

TEST_F(LocalGamesBoard, TargetedRankersAreThoseAroundTheSessionsUser) {
  fillPuck();
  // Without a session there is no user to centre the ranking on, so the call is refused before a
  // session is set below.
  expectFault(run([&](auto& cb) { board.getTopNTargetRankers("puck", 1, cb); }), "2105", "401");
  board.setSessionId(sessionOf("bob"));
  // The number counts rankers on each side of the user. The rankers are cat, ann, bob, dan, so 1
  // around bob gives ann above him and dan below.
  EXPECT_EQ(boardOf(game([&](auto& cb) { board.getTopNTargetRankers("puck", 1, cb); })),
            (Board{{"ann", 50}, {"bob", 50}, {"dan", 20}}));
  // Asking for 5 on each side is cut off at both ends of the board, giving the four rankers there
  // are.
  EXPECT_EQ(boardOf(game([&](auto& cb) { board.getTopNTargetRankers("puck", 5, cb); })),
            (Board{{"cat", 70}, {"ann", 50}, {"bob", 50}, {"dan", 20}}));
  board.setSessionId(sessionOf("eve"));  // no score in the game
  // Eve's session is accepted, so the fault is the missing score (2103) and not the missing
  // session (2105).
  expectFault(run([&](auto& cb) { board.getTopNTargetRankers("puck", 1, cb); }), "2103", "404");
  board.setSessionId(std::nullopt);
}

TEST_F(LocalGamesBoard, BadInputIsAFaultAndChangesNothing) {
  fillPuck();
  using cloud::RequestPath;
  using platform::Json;
  // Sends a hand-made body to the score board path. The typed saveUserScore takes a string and a
  // double, so it couldn't carry a text value, a numeric user or a missing scores object.
  auto send = [&](Json game) {
    cloud::CloudOperation op{.method = cloud::HttpMethod::Post,
                             .path = {RequestPath::fixed("game/scoreboard")},
                             .body = Json(Json::Object{{"game", std::move(game)}})};
    // The operation is captured by reference, which is fine because run waits for the answer
    // before send returns.
    return run([&](auto& cb) { api.service().execute(op, cb); });
  };
  auto score = [](Json user, Json value) {
    return Json(Json::Object{
        {"score", Json(Json::Object{{"userName", std::move(user)}, {"value", std::move(value)}})}});
  };
  struct Case {
    const char* what;
    Json game;
    const char* code;
  };
  // Absent and wrong input have different codes: a null value counts as not given and is 1503 like
  // missing scores, while a value of the wrong type or with a control byte is 1504. The game name
  // with quotes is looked up as ordinary text and simply not found.
  const std::vector<Case> cases = {
      {"value as a text", Json(Json::Object{{"name", "puck"}, {"scores", score("ann", "99")}}),
       "1504"},
      {"no value", Json(Json::Object{{"name", "puck"}, {"scores", score("ann", nullptr)}}), "1503"},
      {"no scores", Json(Json::Object{{"name", "puck"}}), "1503"},
      {"user with a control byte",
       Json(Json::Object{{"name", "puck"}, {"scores", score("an\nn", 99)}}), "1504"},
      {"user not a text", Json(Json::Object{{"name", "puck"}, {"scores", score(7, 99)}}), "1504"},
      {"unknown game",
       Json(Json::Object{{"name", "puck' OR '1'='1"}, {"scores", score("ann", 99)}}), "2102"},
  };
  for (const Case& c : cases) {
    auto out = send(c.game);
    // This has to be fatal, since the next line dereferences the error.
    ASSERT_TRUE(out.error) << c.what;
    EXPECT_EQ(out.error->getAppErrorCode(), c.code) << c.what << ": " << out.why();
  }
  expectFault(run([&](auto& cb) {
                board.getTopRankingsByGroup("puck", {"ann", std::string("b\x01")}, cb);
              }),
              "1504", "400");
  // Six scores from the loop in fillPuck and bob's 10 make seven. A refused request that had still
  // stored its score would raise the count.
  EXPECT_EQ(boardOf(game([&](auto& cb) { board.getTopRankings("puck", cb); })).size(), 7u);
}

}  // namespace
