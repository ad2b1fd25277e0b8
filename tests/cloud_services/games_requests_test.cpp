// The games and score board requests on the wire, captured by a recording
// server on 127.0.0.1: method, URL, every header, the body and the signature
// of each operation; the argument checks; the access token that the Facebook
// rankers leave set; the by-group query strings.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "RequestFixture.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/Query.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"

using cloud::OrvaneAPI;
using cloud::OrvaneException;
using cloud::OrvaneResult;
using cloud::ResponseCallback;
using namespace cloudtest;

namespace {

const std::string kBoard = kCloud + "1.0/game/scoreboard";
// The default answer of the recording server; its one game named hockey is what the table test
// looks for after each operation.
const std::string kGameAnswer =
    R"({"orvane":{"response":{"success":true,"games":{"game":{"name":"hockey"}}}}})";

// Adds the two services to the request fixture, with one helper for operations that should reach
// the server and one for those that should stop at the argument checks.
class GamesRequests : public RequestFixture {
 protected:
  // The base fixture is built first, so its api already exists when the two services are taken
  // from it. The references are bound once and used for the whole test.
  GamesRequests() : games(api.buildGameService()), scores(api.buildScoreBoardService()) {
    // Stays in force until a test sets another answer.
    server.respond(200, kGameAnswer);
  }

  // Runs an operation that is to succeed, from a clean last result.
  void run(const Operation& operation) {
    // Cleared first, so that a test which runs several operations cannot mistake the result of an
    // earlier one for the current one.
    last.reset();
    error.reset();
    // The qualified name calls the base version; without it this function would call itself
    // without end.
    RequestFixture::run(operation);
    // A failed ASSERT leaves only this helper and not the test, so callers that read last still
    // check it themselves.
    ASSERT_FALSE(error) << error->getMessage();
  }
  // The messages of the operation's argument faults, reported at once.
  std::vector<std::string> faults(const std::function<void(const ResponseCallback&)>& operation) {
    // The callbacks write to this local by reference, and it is returned straight after the call.
    // That works only because argument faults are reported before the operation returns; nothing
    // is polled here.
    std::vector<std::string> got;
    // A success is recorded as a text of its own, so that it shows up as a mismatch and does not
    // look like an empty list of faults.
    operation({.onSuccess = [&](const OrvaneResult&) { got.push_back("(a success)"); },
               .onException = [&](const OrvaneException& e) { got.push_back(e.getMessage()); }});
    return got;
  }

  cloud::GameService& games;
  cloud::ScoreBoardService& scores;
};

// The settings each service offers, and those it does not.
template <typename S>
concept OffersEvent = requires(S s) {
  // A requires expression only asks whether the call compiles and never runs it. A service without
  // the method makes the concept false and is no build error.
  s.setEvent(std::string());
};
template <typename S>
concept OffersGeoTag = requires(S s) {
  s.setGeoTag(cloud::GeoTag());
};
template <typename S>
concept OffersQuery = requires(S s) {
  // Both calls must compile for the concept to hold, so its negation is already true when one of
  // the two is missing.
  s.setQuery(std::string(), std::optional<platform::Json>());
  s.addJSONObject(std::string(), platform::Json::Object());
};
template <typename S>
concept OffersQuerySettings = requires(S s) {
  // One missing setter is enough to make the whole concept false, which then stops the build at
  // the assertion below.
  s.setPageOffset(1);
  s.setPageMaxRecords(1);
  s.setSelectKeys(std::vector<std::string>());
  s.setAclList(cloud::ACL());
  s.setOrderByAscending(platform::Json());
  s.setOrderByDescending(platform::Json());
  s.setSessionId(cloud::Text());
  s.setAdminKey(cloud::Text());
  s.setFbAccessToken(cloud::Text());
  s.setOtherMetaHeaders(std::map<std::string, std::string>());
};
// Checked at compile time: a setting that is dropped from a service breaks the build before any
// test runs.
static_assert(OffersQuerySettings<cloud::GameService> &&
              OffersQuerySettings<cloud::ScoreBoardService>);
// Queries and JSON objects can be set through the score board but not through the game service,
// although what is set there reaches the requests of both.
static_assert(OffersQuery<cloud::ScoreBoardService> && !OffersQuery<cloud::GameService>);
static_assert(!OffersEvent<cloud::GameService> && !OffersEvent<cloud::ScoreBoardService>);
static_assert(!OffersGeoTag<cloud::GameService> && !OffersGeoTag<cloud::ScoreBoardService>);

}  // namespace

TEST_F(GamesRequests, OperationTable) {
  // One row per operation: the call, the expected method, URL and body, and the values that go
  // into the signature. The loop after the table runs each row against the recording server.
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    std::string method, target, body;
    // Values are listed as they are signed, before any URL encoding: the slash and the blank of
    // "table/hockey 2" are signed raw, while the target shows %2F and %20.
    Values signedValues;  // beyond apiKey, timeStamp, version (and body)
  };
  const std::string g = kCloud + "1.0/game";
  // The list of users is signed as this JSON text; the query string below carries the same text
  // percent encoded.
  const std::string userList = R"(["user1","user2"])";
  // The parameters stand in key order, each followed by an ampersand, the last one too. A blank is
  // a plus here, but %20 in the path of the same request.
  const std::string groupQuery = "?apiKey=" + kKey +
                                 "&name=table+hockey&timeStamp=2014-03-05T07%3A05%3A09.000Z"
                                 "&userList=%5B%22user1%22%2C%22user2%22%5D&version=1.0&";
  // Rows worth a second look: 2.5 keeps its fraction in the path; 1e14 is written as 1e+14, with
  // the plus encoded in the path but signed raw; getLastGameScore signs its argument as userName;
  // an empty group still sends and signs "[]". Body keys come in alphabetical order, so
  // description precedes name.
  const Case cases[] = {
      {"createGame",
       [&](auto& cb) { games.createGame("hockey", "two \"players\"", cb); },
       "POST",
       g + "?",
       R"({"orvane":{"game":{"description":"two \"players\"","name":"hockey"}}})",
       {}},
      {"getGameByName, one segment for a slash and a blank",
       [&](auto& cb) { games.getGameByName("table/hockey 2", cb); },
       "GET",
       g + "/table%2Fhockey%202?",
       "",
       {{"name", "table/hockey 2"}}},
      {"getAllGames", [&](auto& cb) { games.getAllGames(cb); }, "GET", g + "?", "", {}},
      {"getAllGamesCount",
       [&](auto& cb) { games.getAllGamesCount(cb); },
       "GET",
       g + "/count?",
       "",
       {}},
      {"getAllGamesWithPaging",
       [&](auto& cb) { games.getAllGamesWithPaging(10, 2.5, cb); },
       "GET",
       g + "/paging/10/2.5?",
       "",
       {{"max", "10"}, {"offset", "2.5"}}},
      {"saveUserScore",
       [&](auto& cb) { scores.saveUserScore("hockey", "ann", 42.5, cb); },
       "POST",
       kBoard + "?",
       R"({"orvane":{"game":{"name":"hockey","scores":{"score":{"userName":"ann","value":42.5}}}}})",
       {}},
      {"editScoreValueById",
       [&](auto& cb) { scores.editScoreValueById("s-1", -3, cb); },
       "PUT",
       kBoard + "/editscore?",
       R"({"orvane":{"game":{"scores":{"score":{"scoreId":"s-1","value":-3}}}}})",
       {}},
      {"getScoresByUser",
       [&](auto& cb) { scores.getScoresByUser("hockey", "ann b", cb); },
       "GET",
       kBoard + "/hockey/ann%20b?",
       "",
       {{"name", "hockey"}, {"userName", "ann b"}}},
      {"getLowestScoreByUser",
       [&](auto& cb) { scores.getLowestScoreByUser("hockey", "ann", cb); },
       "GET",
       kBoard + "/hockey/ann/lowest?",
       "",
       {{"name", "hockey"}, {"userName", "ann"}}},
      {"getAverageScoreByUser",
       [&](auto& cb) { scores.getAverageScoreByUser("hockey", "ann", cb); },
       "GET",
       kBoard + "/hockey/ann/average?",
       "",
       {{"name", "hockey"}, {"userName", "ann"}}},
      {"getHighestScoreByUser",
       [&](auto& cb) { scores.getHighestScoreByUser("hockey", "ann", cb); },
       "GET",
       kBoard + "/hockey/ann/highest?",
       "",
       {{"name", "hockey"}, {"userName", "ann"}}},
      {"getLastScoreByUser",
       [&](auto& cb) { scores.getLastScoreByUser("hockey", "ann", cb); },
       "GET",
       kBoard + "/hockey/ann/lastscore?",
       "",
       {{"name", "hockey"}, {"userName", "ann"}}},
      {"getUserRanking",
       [&](auto& cb) { scores.getUserRanking("hockey", "ann", cb); },
       "GET",
       kBoard + "/hockey/ann/ranking?",
       "",
       {{"name", "hockey"}, {"userName", "ann"}}},
      {"getLastGameScore",
       [&](auto& cb) { scores.getLastGameScore("a/b", cb); },
       "GET",
       kBoard + "/a%2Fb/lastgame?",
       "",
       {{"userName", "a/b"}}},
      {"getTopRankings",
       [&](auto& cb) { scores.getTopRankings("hockey", cb); },
       "GET",
       kBoard + "/hockey/ranking?",
       "",
       {{"name", "hockey"}}},
      {"getTopNRankings",
       [&](auto& cb) { scores.getTopNRankings("hockey", 5, cb); },
       "GET",
       kBoard + "/hockey/ranking/5?",
       "",
       {{"name", "hockey"}, {"max", "5"}}},
      {"getTopNRankers",
       [&](auto& cb) { scores.getTopNRankers("hockey", 1e14, cb); },
       "GET",
       kBoard + "/hockey/rankers/1e%2B14?",
       "",
       {{"name", "hockey"}, {"max", "1e+14"}}},
      {"getTopNTargetRankers",
       [&](auto& cb) { scores.getTopNTargetRankers("hockey", 3, cb); },
       "GET",
       kBoard + "/hockey/targetedrankers/3?",
       "",
       {{"name", "hockey"}, {"max", "3"}}},
      {"getTopRankingsByGroup",
       [&](auto& cb) {
         // The blank in the game name shows the two encodings side by side: %20 in the path and a
         // plus in the query string.
         scores.getTopRankingsByGroup("table hockey", {"user1", "user2"}, cb);
       },
       "GET",
       kBoard + "/table%20hockey/group" + groupQuery,
       "",
       {{"name", "table hockey"}, {"userList", userList}}},
      {"getTopNRankersByGroup",
       [&](auto& cb) {
         // Takes the same arguments and gives the same query string as the rankings by group; only
         // the path differs, with rankers before group.
         scores.getTopNRankersByGroup("table hockey", {"user1", "user2"}, cb);
       },
       "GET",
       kBoard + "/table%20hockey/rankers/group" + groupQuery,
       "",
       {{"name", "table hockey"}, {"userList", userList}}},
      {"getTopRankingsByGroup with nobody",
       [&](auto& cb) { scores.getTopRankingsByGroup("h", {}, cb); },
       "GET",
       kBoard + "/h/group?apiKey=" + kKey +
           "&name=h&timeStamp=2014-03-05T07%3A05%3A09.000Z&userList=%5B%5D&version=1.0&",
       "",
       {{"name", "h"}, {"userList", "[]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the call, so the check after it proves that each operation sends exactly one
    // request.
    const std::size_t before = server.count();
    run(c.op);
    ASSERT_EQ(server.count(), before + 1);
    const auto r = lastRequest();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(shown(r.target), shown(c.target));
    EXPECT_EQ(r.body, c.body);
    auto signedValues = c.signedValues;
    // The body is signed only when there is one. A GET would otherwise be expected to sign an
    // empty body value.
    if (!c.body.empty()) signedValues.emplace("body", c.body);
    // isArray is no header of a GET (the connector reads it as the request's own field).
    EXPECT_EQ(ourHeaders(r), baseHeaders(expectedSignature(signedValues)));
    // Every answer of both resources is read into Game records.
    ASSERT_TRUE(last);
    // Guards the read of the name below: the pointer is null when the answer was not read as a
    // Game record.
    ASSERT_TRUE(last->record<cloud::Game>());
    EXPECT_EQ(last->record<cloud::Game>()->getName(), "hockey");
  }
}

TEST_F(GamesRequests, TheTwoListsAreReadAsLists) {
  // Replaces the default answer with two games, so that a list and a single record can be told
  // apart.
  server.respond(200, R"({"orvane":{"response":{"success":true,"games":{"game":[)"
                      R"({"name":"a"},{"name":"b"}]}}}})");
  // Only these two game operations are expected to give a list; the score board call after the
  // loop gets the same answer and gives one record.
  for (const auto& op : std::vector<std::function<void(const ResponseCallback&)>>{
           [&](auto& cb) { games.getAllGames(cb); },
           [&](auto& cb) { games.getAllGamesWithPaging(2, 0, cb); }}) {
    // run() clears the last result first, so the second operation cannot pass on the list left by
    // the first.
    run(op);
    ASSERT_TRUE(last && last->isList());
    auto list = last->list<cloud::Game>();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->getName(), "b");
  }
  // A score board answer is one record, whatever its game member holds.
  run([&](auto& cb) { scores.getTopRankings("a", cb); });
  ASSERT_TRUE(last && last->record<cloud::Game>());
}

TEST_F(GamesRequests, SignedTextOfGetScoresByUser) {
  // The user name is passed after the game name, but in the signed text the timeStamp stands
  // between them, because the keys are sorted.
  run([&](auto& cb) { scores.getScoresByUser("hockey", "ann", cb); });
  // Spelled out rather than walked from a map: the order is the point.
  const std::string text =
      "apiKey" + kKey + "namehockey" + "timeStamp" + kStamp + "userNameann" + "version1.0";
  // The signature is worked out from the literal text and not from a map of values, so a mistake
  // in the sorting cannot hide on both sides.
  EXPECT_EQ(lastRequest().header("signature"), signatureOf(text));
}

TEST_F(GamesRequests, ArgumentChecks) {
  using V = std::vector<std::string>;
  // The messages are compared as a list, so their order counts as well as their wording. An
  // operation reports each of its bad arguments and does not stop at the first.
  struct Case {
    const char* name;
    std::function<void(const ResponseCallback&)> op;
    V messages;
  };
  // An empty optional, written {} or nullopt, is reported as null; an empty text or one of blanks
  // or a tab is reported as blank. Some operations check the user name before the game name,
  // whatever the order of their parameters: saveUserScore("", {}, 1) reports the null user first.
  // An offset of 0 is a valid value and gives no message.
  const Case cases[] = {
      {"saveUserScore: the user name first",
       [&](auto& cb) { scores.saveUserScore("", {}, 1, cb); },
       {"UserName parameter can not be null.", "GameName parameter can not be blank."}},
      {"saveUserScore without a score",
       [&](auto& cb) { scores.saveUserScore("hockey", "ann", std::nullopt, cb); },
       {"GameScore parameter can not be null."}},
      {"getScoresByUser: the game name first",
       [&](auto& cb) { scores.getScoresByUser({}, " ", cb); },
       {"GameName parameter can not be null.", "UserName parameter can not be blank."}},
      {"getLowestScoreByUser",
       [&](auto& cb) { scores.getLowestScoreByUser("\t", {}, cb); },
       {"GameName parameter can not be blank.", "UserName parameter can not be null."}},
      {"getAverageScoreByUser",
       [&](auto& cb) { scores.getAverageScoreByUser({}, "ann", cb); },
       {"GameName parameter can not be null."}},
      {"getHighestScoreByUser",
       [&](auto& cb) { scores.getHighestScoreByUser({}, {}, cb); },
       {"GameName parameter can not be null.", "UserName parameter can not be null."}},
      {"getUserRanking: the user name first",
       [&](auto& cb) { scores.getUserRanking({}, "", cb); },
       {"UserName parameter can not be blank.", "GameName parameter can not be null."}},
      {"getLastScoreByUser: the user name first",
       [&](auto& cb) { scores.getLastScoreByUser(" ", {}, cb); },
       {"UserName parameter can not be null.", "GameName parameter can not be blank."}},
      {"getLastGameScore",
       [&](auto& cb) { scores.getLastGameScore("", cb); },
       {"UserName parameter can not be blank."}},
      {"getTopRankings",
       [&](auto& cb) { scores.getTopRankings({}, cb); },
       {"GameName parameter can not be null."}},
      {"getTopNRankings without a count",
       [&](auto& cb) { scores.getTopNRankings("", std::nullopt, cb); },
       {"GameName parameter can not be blank.", "Max parameter can not be null."}},
      {"getTopNRankers without a count",
       [&](auto& cb) { scores.getTopNRankers("hockey", std::nullopt, cb); },
       {"Max parameter can not be null."}},
      {"getTopNTargetRankers",
       [&](auto& cb) { scores.getTopNTargetRankers(" ", 3, cb); },
       {"GameName parameter can not be blank."}},
      {"getTopRankingsByGroup",
       [&](auto& cb) { scores.getTopRankingsByGroup({}, {"a"}, cb); },
       {"GameName parameter can not be null."}},
      {"getTopNRankersByGroup",
       [&](auto& cb) { scores.getTopNRankersByGroup("", {"a"}, cb); },
       {"GameName parameter can not be blank."}},
      {"editScoreValueById",
       [&](auto& cb) { scores.editScoreValueById({}, std::nullopt, cb); },
       {"ScoreId parameter can not be null.", "GameScore parameter can not be null."}},
      {"getTopNRankersFromFacebook",
       [&](auto& cb) { scores.getTopNRankersFromFacebook({}, "", 3, cb); },
       {"GameName parameter can not be null.", "FB AccessToken parameter can not be blank."}},
      {"getTopNRankersFromFacebook without a count",
       [&](auto& cb) { scores.getTopNRankersFromFacebook("hockey", "tok", std::nullopt, cb); },
       {"Max parameter can not be null."}},
      {"createGame",
       [&](auto& cb) { games.createGame("", {}, cb); },
       {"GameName parameter can not be blank.", "Description parameter can not be null."}},
      {"getGameByName",
       [&](auto& cb) { games.getGameByName(" ", cb); },
       {"GameName parameter can not be blank."}},
      {"getAllGamesWithPaging without max",
       [&](auto& cb) { games.getAllGamesWithPaging(std::nullopt, 0, cb); },
       {"Max parameter can not be null."}},
      {"getAllGamesWithPaging without either",
       [&](auto& cb) { games.getAllGamesWithPaging(std::nullopt, std::nullopt, cb); },
       {"Max parameter can not be null.", "Offset parameter can not be null."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(faults(c.op), c.messages);
    // A refused operation must not leave a request waiting in the connector.
    EXPECT_EQ(api.connector().inFlight(), 0u);
  }
  // No failed check left an access token behind.
  EXPECT_FALSE(api.service().getFbAccessToken());
  // The Facebook rows above include a call with a good token but no count. It must not have stored
  // that token, neither for the service nor for the whole api.
  EXPECT_FALSE(scores.getFbAccessToken());
  // Gives any request that was queued by mistake several chances to go out, so that the count of
  // zero below means something.
  for (int i = 0; i < 20; ++i) api.poll();
  EXPECT_EQ(server.count(), 0u);
}

TEST_F(GamesRequests, FacebookRankersLeaveTheirTokenForEveryLaterRequest) {
  // Sets a token through another service first, so that a failed call can be seen to leave an
  // existing value alone.
  games.setFbAccessToken("earlier");
  EXPECT_EQ(faults([&](auto& cb) { scores.getTopNRankersFromFacebook("hockey", "  ", 3, cb); }),
            std::vector<std::string>{"FB AccessToken parameter can not be blank."});
  // The value shared by the api is still the one set through the game service, while the score
  // board's own getter has nothing to show.
  EXPECT_EQ(api.service().getFbAccessToken(), "earlier");
  EXPECT_FALSE(scores.getFbAccessToken());

  // A call that passes its checks stores its token as a side effect; the rest of the test follows
  // where that token turns up.
  run([&](auto& cb) { scores.getTopNRankersFromFacebook("hockey", "tok-1", 3, cb); });
  auto r = lastRequest();
  // The path carries the game name and the count, but not the token, which is signed and sent as a
  // header.
  EXPECT_EQ(r.target, kBoard + "/hockey/rankers/facebook/3?");
  auto expected = baseHeaders(
      expectedSignature({{"fbAccessToken", "tok-1"}, {"max", "3"}, {"name", "hockey"}}));
  // Added to the expected headers by hand, since the base set does not include an access token.
  expected.emplace("fbAccessToken", "tok-1");
  EXPECT_EQ(ourHeaders(r), expected);
  // Each service's getter shows what was set through it.
  EXPECT_EQ(scores.getFbAccessToken(), "tok-1");
  // The getter still gives the older value, although requests of this service will now send tok-1:
  // the shared value decides what is sent, not the one kept by the service.
  EXPECT_EQ(games.getFbAccessToken(), "earlier");
  // The last token set wins, whichever service it came through.
  EXPECT_EQ(api.service().getFbAccessToken(), "tok-1");

  // Later requests of every service sign and send it.
  const std::vector<std::function<void(const ResponseCallback&)>> later = {
      [&](auto& cb) { games.getAllGamesCount(cb); },
      [&](auto& cb) { api.buildUserService().getAllUsersCount(cb); },
      [&](auto& cb) { scores.getTopRankings("hockey", cb); }};
  // The three operations belong to three services, and none of them is given a token itself.
  for (const auto& op : later) {
    run(op);
    r = lastRequest();
    EXPECT_EQ(r.header("fbAccessToken"), "tok-1") << r.target;
    // The token must stay out of the URL for these requests too.
    EXPECT_EQ(r.target.find("tok-1"), std::string::npos) << r.target;
  }
  // r still holds the last request of the loop, the top rankings, which is why the game name is
  // among the signed values.
  EXPECT_EQ(r.header("signature"),
            expectedSignature({{"fbAccessToken", "tok-1"}, {"name", "hockey"}}));
}

TEST_F(GamesRequests, ByGroupQueryStringsCarryNoSecrets) {
  // The three settings go in through two different services, and all of them are expected on the
  // score board requests below.
  scores.setSessionId("sess-9");
  games.setAdminKey("admin-9");
  scores.setFbAccessToken("tok-9");
  // Each text is both the choice of operation and the part of the path that follows the game name.
  for (const char* words : {"group", "rankers/group"}) {
    SCOPED_TRACE(words);
    run([&](auto& cb) {
      // Wrapped in a std::string to compare the text; comparing two char pointers would compare
      // addresses.
      if (std::string(words) == "group") {
        scores.getTopRankingsByGroup("hockey", {"user1", "user2"}, cb);
      } else {
        scores.getTopNRankersByGroup("hockey", {"user1", "user2"}, cb);
      }
    });
    // Fetched anew for each of the two operations, so the checks below always look at the request
    // just sent.
    const auto r = lastRequest();
    // The allowed sign parameters, in key order; the session id, admin key,
    // access token and signature nowhere in the URL.
    EXPECT_EQ(shown(r.target), shown(kBoard + "/hockey/" + words + "?apiKey=" + kKey +
                                     "&name=hockey&timeStamp=2014-03-05T07%3A05%3A09.000Z"
                                     "&userList=%5B%22user1%22%2C%22user2%22%5D&version=1.0&"));
    // They travel in the signed headers instead.
    const std::string signature = expectedSignature({{"adminKey", "admin-9"},
                                                     {"fbAccessToken", "tok-9"},
                                                     {"name", "hockey"},
                                                     {"sessionId", "sess-9"},
                                                     {"userList", R"(["user1","user2"])"}});
    // All three settings take part in the signature even though the query string leaves them out.
    // The user list is in both.
    EXPECT_EQ(r.header("signature"), signature);
    EXPECT_EQ(r.header("sessionId"), "sess-9");
    EXPECT_EQ(r.header("adminKey"), "admin-9");
    EXPECT_EQ(r.header("fbAccessToken"), "tok-9");
    // Looks for the values of the settings, for the word signature as a parameter name, and for
    // the signature value itself.
    for (const std::string& hidden : {std::string("sess-9"), std::string("admin-9"),
                                      std::string("tok-9"), std::string("signature"), signature}) {
      EXPECT_EQ(r.target.find(hidden), std::string::npos) << hidden;
    }
  }
}

TEST_F(GamesRequests, ScoreBoardQueryAndObjectReachEveryService) {
  // Set on the api and not on a service; it supplies the dbName half of the credentials header in
  // both requests below.
  api.setDbName("db");
  cloud::QueryBuilder q;
  // The collection name and the condition are given to the score board service, yet the next
  // request goes through the game service.
  scores.setQuery("scores", q.build("level", 3, cloud::Operator::GREATER_THAN));
  run([&](auto& cb) { games.getAllGamesCount(cb); });
  // One condition is still sent as an array with one entry, and GREATER_THAN is written as $gt.
  EXPECT_EQ(lastRequest().header("metaQuery"), R"([{"key":"level","operator":"$gt","value":3}])");
  EXPECT_EQ(lastRequest().header("dbCredentials"), R"({"collectionName":"scores","dbName":"db"})");
  // Names another collection, which takes the place of "scores" in the credentials.
  scores.addJSONObject("extra", {{"b", 2}});
  // Uses the user service, which was given neither the query nor the object, to show that the
  // settings are shared by all three.
  run([&](auto& cb) { api.buildUserService().getAllUsersCount(cb); });
  EXPECT_EQ(lastRequest().header("jsonObject"), R"({"b":2})");
  // Only the collection has changed; the database name set at the start is still sent.
  EXPECT_EQ(lastRequest().header("dbCredentials"), R"({"collectionName":"extra","dbName":"db"})");
}
