/*
 * Turns each score board call into a CloudOperation and hands it over for execution. The functions
 * in ScoreBoardOperations only describe a request: its method, path, argument checks, signed
 * values, body and resource. The helpers above them build the shapes that several requests share,
 * such as one user's scores, a top list or a group of users. Each service method builds one
 * description and passes it with the caller's callback to shared().execute, doing no argument
 * checks that could stop the call. The Facebook ranking does one thing more: it stores the access
 * token as a setting before it executes.
 */
#include "cloud_services/ScoreBoardService.h"

#include "GameRows.h"
#include "cloud_client/OperationRows.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/RestConnector.h"
#include "cloud_services/GameService.h"

namespace cloud {

namespace {

using platform::Json;
using P = RequestPath;
using gamerows::required;
using rows::str;
using ScoreBoardOperations::kResource;

// {"game":{fields}}, the value of the body's "orvane" member.
Json gameBody(Json::Object fields) {
  // Adds only the outermost level; callers nest the inner ones themselves. saveUserScore ends up
  // with {"game":{"name":…,"scores":{"score":{…}}}}.
  return rows::under("game", std::move(fields));
}

// A GET under game/scoreboard whose parts follow the game name (when given),
// signing the game name as "name".
CloudOperation boardGet(const Text& gameName, std::vector<P::Part> parts,
                        std::vector<ArgumentCheck> checks) {
  // The game name goes into the path and the signed values here, but its check does not: callers
  // pass the complete list, because the order of the checks differs between operations.
  CloudOperation op{.method = HttpMethod::Get,
                    .path = {P::fixed("game/scoreboard"), P::value(str(gameName))},
                    .checks = std::move(checks),
                    .signedValues = {{"name", str(gameName)}},
                    .resource = kResource};
  // Parts are appended in the order given, so for game "chess" the parts "bob" and "lowest" give
  // game/scoreboard/chess/bob/lowest. The vector is this function's own copy, so its elements can
  // be moved from.
  for (P::Part& part : parts) op.path /= std::move(part);
  return op;
}

// game/scoreboard/<game>/<user>[/<word>], signing userName too. The user's
// name is checked first or second, as each operation reports them.
enum class First { GameName, UserName };
CloudOperation byUser(const Text& gameName, const Text& userName, const char* word, First first) {
  std::vector<P::Part> parts{P::value(str(userName))};
  // A null word means the path ends at the user's name, which is how getScoresByUser asks for the
  // plain scores.
  if (word != nullptr) parts.push_back(P::fixed(word));
  ArgumentCheck game{"GameName", gameName}, user{"UserName", userName};
  // Both branches hold the same two checks and differ only in order. When both names are blank,
  // the order decides which one comes first as the failing argument.
  auto op = boardGet(gameName, std::move(parts),
                     first == First::GameName ? std::vector{game, user} : std::vector{user, game});
  // Joins the "name" entry that boardGet has already signed, so both names are covered by the
  // signature.
  op.signedValues.insert_or_assign("userName", str(userName));
  return op;
}

// game/scoreboard/<game>/<words…>/<max>, signing max too.
CloudOperation topN(const Text& gameName, const char* words, std::optional<double> max) {
  // An absent max becomes 0 only so that the path can be built; the required check under "Max" is
  // what records that it was missing. With game "chess", words "ranking" and max 10, the path is
  // game/scoreboard/chess/ranking followed by the number 10.
  auto op = boardGet(gameName, {P::fixed(words), P::value(max.value_or(0))},
                     {{"GameName", gameName}, required("Max", max)});
  // The same fallback as in the path keeps the signed number equal to the one in the address.
  op.signedValues.insert_or_assign("max", max.value_or(0));
  return op;
}

// The ranking operations among a list of users: the list signed as the JSON
// text of its names, and the sign parameters as the query map (the session
// id, admin key and access token left out of it by the recipe).
CloudOperation byGroup(const Text& gameName, const char* words,
                       const std::vector<std::string>& userList) {
  // Order and duplicates are kept as the caller gave them. The names "ann" and "bob" become the
  // array ["ann","bob"], and an empty list becomes [].
  Json::Array names(userList.begin(), userList.end());
  // Only the game name is checked, so an empty user list adds no failing check. The list is not in
  // the path either, which is why the query has to carry it.
  auto op = boardGet(gameName, {P::fixed(words)}, {{"GameName", gameName}});
  op.signedValues.insert_or_assign("userList", platform::writeJson(Json(std::move(names))));
  op.queryFromSignParams = true;
  return op;
}

// Applies the checks of an operation before it is executed, for the one method that must change a
// setting first. A check marked absenceOnly fails only when there is no value, so a blank text
// passes it; an ordinary check fails on a blank text too. An empty list passes.
bool allPass(const std::vector<ArgumentCheck>& checks) {
  for (const ArgumentCheck& check : checks) {
    if (check.absenceOnly ? !check.value : Util::isNullOrBlank(check.value)) return false;
  }
  return true;
}

}  // namespace

namespace ScoreBoardOperations {

// Everything travels in the body, and the path holds no argument. The user name is checked before
// the game name, then the score. A missing score is written as 0 in the body while its required
// check keeps the fact that it was absent, so a real score of 0 can still be told apart.
CloudOperation saveUserScore(const Text& gameName, const Text& userName,
                             std::optional<double> gameScore) {
  Json::Object score{{"userName", str(userName)}, {"value", gameScore.value_or(0)}};
  return {
      .method = HttpMethod::Post,
      .path = {P::fixed("game/scoreboard")},
      .checks = {{"UserName", userName}, {"GameName", gameName}, required("GameScore", gameScore)},
      .body =
          gameBody({{"name", str(gameName)}, {"scores", rows::under("score", std::move(score))}}),
      .resource = kResource};
}

// The score is found by its id alone, so no game or user name is needed. The id goes into the body
// beside the new value, not into the path.
CloudOperation editScoreValueById(const Text& scoreId, std::optional<double> gameScore) {
  Json::Object score{{"scoreId", str(scoreId)}, {"value", gameScore.value_or(0)}};
  return {.method = HttpMethod::Put,
          .path = {P::fixed("game/scoreboard/editscore")},
          .checks = {{"ScoreId", scoreId}, required("GameScore", gameScore)},
          .body = gameBody({{"scores", rows::under("score", std::move(score))}}),
          .resource = kResource};
}

CloudOperation getScoresByUser(const Text& gameName, const Text& userName) {
  return byUser(gameName, userName, nullptr, First::GameName);
}
CloudOperation getLowestScoreByUser(const Text& gameName, const Text& userName) {
  return byUser(gameName, userName, "lowest", First::GameName);
}
CloudOperation getAverageScoreByUser(const Text& gameName, const Text& userName) {
  return byUser(gameName, userName, "average", First::GameName);
}
CloudOperation getHighestScoreByUser(const Text& gameName, const Text& userName) {
  return byUser(gameName, userName, "highest", First::GameName);
}
// Puts the UserName check first, unlike the lowest, average and highest requests, which start with
// GameName.
CloudOperation getLastScoreByUser(const Text& gameName, const Text& userName) {
  return byUser(gameName, userName, "lastscore", First::UserName);
}
CloudOperation getUserRanking(const Text& gameName, const Text& userName) {
  return byUser(gameName, userName, "ranking", First::UserName);
}

// Does not go through byUser, because there is no game name: the user's name stands where the
// other paths have the game. For "ann" the path is game/scoreboard/ann/lastgame, and only userName
// is signed.
CloudOperation getLastGameScore(const Text& userName) {
  return {.method = HttpMethod::Get,
          .path = {P::fixed("game/scoreboard"), P::value(str(userName)), P::fixed("lastgame")},
          .checks = {{"UserName", userName}},
          .signedValues = {{"userName", str(userName)}},
          .resource = kResource};
}

// Shares the word "ranking" with getTopNRankings; the missing number at the end of the path is the
// only thing that tells the two addresses apart.
CloudOperation getTopRankings(const Text& gameName) {
  return boardGet(gameName, {P::fixed("ranking")}, {{"GameName", gameName}});
}
CloudOperation getTopNRankings(const Text& gameName, std::optional<double> max) {
  return topN(gameName, "ranking", max);
}
CloudOperation getTopNRankers(const Text& gameName, std::optional<double> max) {
  return topN(gameName, "rankers", max);
}
CloudOperation getTopNTargetRankers(const Text& gameName, std::optional<double> max) {
  return topN(gameName, "targetedrankers", max);
}

// Replaces the whole check list from topN, since the token's check has to stand between those of
// the game name and max. The token itself is put neither in the path nor in the signed values
// here; the service method passes it on through a setting.
CloudOperation getTopNRankersFromFacebook(const Text& gameName, const Text& fbAccessToken,
                                          std::optional<double> max) {
  auto op = topN(gameName, "rankers/facebook", max);
  op.checks = {{"GameName", gameName}, {"FB AccessToken", fbAccessToken}, required("Max", max)};
  return op;
}

CloudOperation getTopRankingsByGroup(const Text& gameName,
                                     const std::vector<std::string>& userList) {
  return byGroup(gameName, "group", userList);
}
CloudOperation getTopNRankersByGroup(const Text& gameName,
                                     const std::vector<std::string>& userList) {
  return byGroup(gameName, "rankers/group", userList);
}

}  // namespace ScoreBoardOperations

ScoreBoardService::ScoreBoardService(OrvaneAPI& api) : QuerySettings(api) {}

// Registers under kResource, the same name the operations above carry in their resource field. The
// two must stay equal for an answer to be matched with its builder.
void ScoreBoardService::registerAnswerBuilders(RestConnector& connector) {
  GameResponseBuilder::registerFor(connector, kResource);
}

void ScoreBoardService::saveUserScore(const Text& gameName, const Text& userName,
                                      std::optional<double> gameScore,
                                      const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::saveUserScore(gameName, userName, gameScore), callback);
}

void ScoreBoardService::editScoreValueById(const Text& scoreId, std::optional<double> gameScore,
                                           const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::editScoreValueById(scoreId, gameScore), callback);
}

void ScoreBoardService::getScoresByUser(const Text& gameName, const Text& userName,
                                        const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getScoresByUser(gameName, userName), callback);
}

void ScoreBoardService::getLowestScoreByUser(const Text& gameName, const Text& userName,
                                             const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getLowestScoreByUser(gameName, userName), callback);
}

void ScoreBoardService::getAverageScoreByUser(const Text& gameName, const Text& userName,
                                              const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getAverageScoreByUser(gameName, userName), callback);
}

void ScoreBoardService::getHighestScoreByUser(const Text& gameName, const Text& userName,
                                              const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getHighestScoreByUser(gameName, userName), callback);
}

void ScoreBoardService::getLastScoreByUser(const Text& gameName, const Text& userName,
                                           const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getLastScoreByUser(gameName, userName), callback);
}

void ScoreBoardService::getLastGameScore(const Text& userName, const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getLastGameScore(userName), callback);
}

void ScoreBoardService::getUserRanking(const Text& gameName, const Text& userName,
                                       const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getUserRanking(gameName, userName), callback);
}

void ScoreBoardService::getTopRankings(const Text& gameName, const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getTopRankings(gameName), callback);
}

void ScoreBoardService::getTopNRankings(const Text& gameName, std::optional<double> max,
                                        const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getTopNRankings(gameName, max), callback);
}

void ScoreBoardService::getTopNRankers(const Text& gameName, std::optional<double> max,
                                       const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getTopNRankers(gameName, max), callback);
}

void ScoreBoardService::getTopRankingsByGroup(const Text& gameName,
                                              const std::vector<std::string>& userList,
                                              const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getTopRankingsByGroup(gameName, userList), callback);
}

void ScoreBoardService::getTopNRankersByGroup(const Text& gameName,
                                              const std::vector<std::string>& userList,
                                              const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getTopNRankersByGroup(gameName, userList), callback);
}

void ScoreBoardService::getTopNRankersFromFacebook(const Text& gameName, const Text& fbAccessToken,
                                                   std::optional<double> max,
                                                   const ResponseCallback& callback) {
  // The operation is built first because its own checks decide whether the token may be stored,
  // which avoids a second list of the same rules.
  CloudOperation op =
      ScoreBoardOperations::getTopNRankersFromFacebook(gameName, fbAccessToken, max);
  // Set before the sign parameters are taken, so that this request signs and
  // sends it; a failing argument leaves the setting as it was.
  if (allPass(op.checks)) setFbAccessToken(fbAccessToken);
  // The move must come after allPass has read op.checks. This method does not clear the token
  // setting afterwards.
  shared().execute(std::move(op), callback);
}

void ScoreBoardService::getTopNTargetRankers(const Text& gameName, std::optional<double> max,
                                             const ResponseCallback& callback) {
  shared().execute(ScoreBoardOperations::getTopNTargetRankers(gameName, max), callback);
}

}  // namespace cloud
