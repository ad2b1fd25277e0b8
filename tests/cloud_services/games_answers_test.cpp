// Reading the answers of the games and score board services: one game or a
// list, one score or a list, the documents and Facebook profiles of scores,
// and an answer without a games object.
#include <gtest/gtest.h>

#include <string>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_services/GameService.h"
#include "cloud_services/ScoreBoardService.h"

namespace builder = cloud::GameResponseBuilder;
using cloud::Game;
using cloud::Score;

namespace {

// A success answer whose games object holds game.
std::string withGames(const std::string& game) {
  // The argument is pasted in as raw JSON, so the same helper serves for one object, an array or
  // an empty array.
  return R"({"orvane":{"response":{"success":true,"games":{"game":)" + game + "}}}}";
}

// A game holding scores as its score member.
std::string withScores(const std::string& score) {
  // The game name is fixed to hockey; only the score member varies, again as one object or an
  // array.
  return withGames(R"({"name":"hockey","scores":{"score":)" + score + "}}");
}

// The entries differ on purpose: only the first has a createdOn, the last has no scoreId, and the
// values cover a whole number, a fraction and a negative one.
const std::string kThreeScores =
    R"([{"userName":"ann","value":30,"scoreId":"s1","createdOn":"2014-03-05T07:05:09.000Z"},)"
    R"({"userName":"bob","value":20.5,"scoreId":"s2"},{"userName":"cid","value":-1}])";

}  // namespace

TEST(GamesAnswers, OneGameOrAListOfGames) {
  // A single game object must come back as a record and not as a list of one.
  const std::string one = withGames(R"({"name":"hockey","description":"two players"})");
  auto result = builder::buildArrayResponse(one);
  ASSERT_TRUE(result.isRecord());
  auto game = result.record<Game>();
  ASSERT_TRUE(game);
  EXPECT_EQ(game->getName(), "hockey");
  EXPECT_EQ(game->getDescription(), "two players");
  // The record keeps the complete answer text, not just the part that describes the game.
  EXPECT_EQ(game->getStrResponse(), one);
  EXPECT_EQ(game->getResponseSuccess(), true);
  // Members missing from the answer read as absent, not as zero or an empty text; for the scores
  // the absent state is the monostate alternative.
  EXPECT_FALSE(game->getTotalRecords());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(game->getScoreList()));

  const std::string three = withGames(R"([{"name":"a"},{"name":"b","description":null},)"
                                      R"({"name":"c","scores":{"score":{"value":1}}}])");
  result = builder::buildArrayResponse(three);
  ASSERT_TRUE(result.isList());
  const auto games = result.list<Game>();
  ASSERT_EQ(games.size(), 3u);
  // The names a, b and c follow the index, which proves that order is kept. Each record in the
  // list carries the text and the success flag of the whole answer.
  for (std::size_t i = 0; i < games.size(); ++i) {
    EXPECT_EQ(games[i]->getName(), std::string(1, static_cast<char>('a' + i)));
    EXPECT_EQ(games[i]->getStrResponse(), three);
    EXPECT_EQ(games[i]->getResponseSuccess(), true);
  }
  EXPECT_FALSE(games[1]->getDescription());  // JSON null leaves it absent
  // One score object stays a single Score and is not wrapped in a vector, so callers have to
  // handle both alternatives.
  EXPECT_TRUE(std::holds_alternative<Score>(games[2]->getScoreList()));

  // An empty array is one record without game fields, not an empty list.
  result = builder::buildArrayResponse(withGames("[]"));
  ASSERT_TRUE(result.record<Game>());
  // The record exists but has no name, so a caller must check the fields and not only the pointer.
  EXPECT_FALSE(result.record<Game>()->getName());
}

TEST(GamesAnswers, ScoresAsAListOrOne) {
  // An array under score selects the vector alternative, with the entries in the order of the
  // answer.
  auto game = builder::buildResponse(withScores(kThreeScores));
  ASSERT_TRUE(std::holds_alternative<std::vector<Score>>(game->getScoreList()));
  const auto& list = std::get<std::vector<Score>>(game->getScoreList());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].getUserName(), "ann");
  EXPECT_EQ(list[0].getValue(), 30);
  EXPECT_EQ(list[0].getScoreId(), "s1");
  EXPECT_EQ(list[0].getCreatedOn(), "2014-03-05T07:05:09.000Z");
  EXPECT_EQ(list[1].getUserName(), "bob");
  EXPECT_EQ(list[1].getValue(), 20.5);
  // Only ann has a creation time. An absent one here shows that values are not carried over from
  // the entry before.
  EXPECT_FALSE(list[1].getCreatedOn());
  EXPECT_EQ(list[2].getUserName(), "cid");
  EXPECT_EQ(list[2].getValue(), -1);
  EXPECT_FALSE(list[2].getScoreId());

  // Same member, but an object in place of the array: now the Score alternative is the one set.
  game = builder::buildResponse(withScores(R"({"userName":"ann","value":7,"scoreId":"s9"})"));
  ASSERT_TRUE(std::holds_alternative<Score>(game->getScoreList()));
  EXPECT_EQ(std::get<Score>(game->getScoreList()).getScoreId(), "s9");
  EXPECT_EQ(std::get<Score>(game->getScoreList()).getValue(), 7);

  // A scores object without a score member leaves the list absent.
  game = builder::buildResponse(withGames(R"({"name":"hockey","scores":{}})"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(game->getScoreList()));
}

TEST(GamesAnswers, AScoreDocumentAsOneObject) {
  // Holds two members that are taken out into fields of their own, the id and the owner, and one
  // ordinary member that has to stay in the document.
  const std::string doc = R"({"_id":{"$oid":"d1"},"_$owner":{"owner":"ann"},"level":4})";
  // The score alone, and the same score in a list.
  for (const std::string& scores :
       {R"({"userName":"ann","jsonDoc":)" + doc + "}",
        R"([{"userName":"ann","jsonDoc":)" + doc + R"(},{"userName":"bob"}])"}) {
    SCOPED_TRACE(scores);
    auto game = builder::buildResponse(withScores(scores));
    // Takes the only score or the first of the list, so both shapes go through the same checks.
    // at(0) throws on an empty list and does not read past its end.
    const Score& score = std::holds_alternative<Score>(game->getScoreList())
                             ? std::get<Score>(game->getScoreList())
                             : std::get<std::vector<Score>>(game->getScoreList()).at(0);
    ASSERT_TRUE(std::holds_alternative<cloud::JSONDocument>(score.getJsonDocList()));
    const auto& read = std::get<cloud::JSONDocument>(score.getJsonDocList());
    EXPECT_EQ(read.getDocId(), "d1");
    EXPECT_EQ(read.getOwner(), "ann");
    // The id and the owner are gone from the remaining JSON, which leaves only the level.
    EXPECT_EQ(platform::writeJson(read.getJsonDoc()), R"({"level":4})");
  }
  // Two documents are a list; a score without any keeps none.
  auto game =
      builder::buildResponse(withScores(R"([{"jsonDoc":[{"a":1},{"a":2}]},{"userName":"bob"}])"));
  const auto& list = std::get<std::vector<Score>>(game->getScoreList());
  ASSERT_TRUE(std::holds_alternative<std::vector<cloud::JSONDocument>>(list[0].getJsonDocList()));
  // The same rule as for scores: one document is a single value, two are a vector, and none leaves
  // the monostate.
  EXPECT_EQ(std::get<std::vector<cloud::JSONDocument>>(list[0].getJsonDocList()).size(), 2u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(list[1].getJsonDocList()));
}

TEST(GamesAnswers, EachScoreKeepsItsOwnFacebookProfile) {
  auto game = builder::buildResponse(withScores(
      R"([{"userName":"ann","facebookProfile":{"name":"Ann A","id":"100","picture":"p1"}},)"
      R"({"userName":"bob","facebookProfile":{"name":"Bob B","id":200}},{"userName":"cid"}])"));
  const auto& list = std::get<std::vector<Score>>(game->getScoreList());
  ASSERT_EQ(list.size(), 3u);
  ASSERT_TRUE(list[0].getFacebookProfile() && list[1].getFacebookProfile());
  EXPECT_EQ(list[0].getFacebookProfile()->getName(), "Ann A");
  EXPECT_EQ(list[0].getFacebookProfile()->getId(), "100");
  EXPECT_EQ(list[0].getFacebookProfile()->getPicture(), "p1");
  EXPECT_EQ(list[1].getFacebookProfile()->getName(), "Bob B");
  // The id arrives as the number 200 and is read as text, so both ways of writing an id compare
  // alike.
  EXPECT_EQ(list[1].getFacebookProfile()->getId(), "200");
  // Ann has a picture and Bob has none, so an absent value here shows that the profiles are read
  // separately.
  EXPECT_FALSE(list[1].getFacebookProfile()->getPicture());
  // A score without a profile, placed after two that have one, must stay without.
  EXPECT_FALSE(list[2].getFacebookProfile());
}

TEST(GamesAnswers, NoGamesObjectThenOne) {
  // An answer of the counting kind: a total and no games object at all.
  const std::string count = R"({"orvane":{"response":{"success":true,"totalRecords":7}}})";
  // Runs the same checks through both builders, which must agree on an answer that describes no
  // game.
  for (bool array : {false, true}) {
    SCOPED_TRACE(array ? "as a list" : "as one");
    auto first =
        array ? builder::buildArrayResponse(count).record<Game>() : builder::buildResponse(count);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getStrResponse(), count);
    EXPECT_EQ(first->getResponseSuccess(), true);
    EXPECT_EQ(first->getTotalRecords(), 7);
    EXPECT_FALSE(first->getName());
    EXPECT_TRUE(std::holds_alternative<std::monostate>(first->getScoreList()));

    const std::string later = withGames(R"({"name":"hockey"})");
    auto second =
        array ? builder::buildArrayResponse(later).record<Game>() : builder::buildResponse(later);
    ASSERT_TRUE(second);
    // Compares the pointers. The first record is still held, so a new one cannot happen to reuse
    // its address.
    EXPECT_NE(second, first);
    // The 7 of the first answer must not show up in a record built from an answer without a total.
    EXPECT_FALSE(second->getTotalRecords());
    EXPECT_EQ(second->getName(), "hockey");
    EXPECT_EQ(first->getTotalRecords(), 7);  // the earlier record is untouched
  }
}

TEST(GamesAnswers, BothResourcesAreReadByTheConnector) {
  cloud::OrvaneAPI api;
  // Both services are built before the connector is given an answer; their return values are not
  // needed here.
  api.buildGameService();
  api.buildScoreBoardService();
  const std::string answer = withScores(R"({"userName":"ann","value":3})");
  for (const char* resource : {"game", "game/scoreboard"}) {
    SCOPED_TRACE(resource);
    // Parsed anew for each resource, because the decoded value is moved into the call below.
    auto decoded = platform::parseJson(answer);
    ASSERT_TRUE(decoded);
    auto result =
        api.connector().successRequest(answer, std::move(*decoded), {.resource = resource});
    ASSERT_TRUE(result.record<Game>());
    // The record is built from the parsed answer for either resource name, including the score in
    // its single form.
    EXPECT_TRUE(std::holds_alternative<Score>(result.record<Game>()->getScoreList()));
  }
}
