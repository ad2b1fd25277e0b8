/*
 * Builds and runs the reward requests: creating rewards, earning and redeeming points, and the
 * lookups, counts and rankings. The RewardOperations functions describe a request as a
 * CloudOperation; get and points hold what the lookups and the two point changes have in common.
 * The service methods pass that description and the callback to shared().execute. isArray in the
 * description must fit the answer, since registerAnswerBuilders installs separate builders for one
 * record and for a list.
 */
#include "cloud_services/RewardService.h"

#include "cloud_client/OperationRows.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/RestConnector.h"

namespace cloud {

namespace {

using platform::Json;
using P = RequestPath;
using rows::str;

// Holds a slash and is still passed as a single fixed part. getAllRewardsWithPaging spells the
// same prefix out in its own literal, so a change here must be made there as well.
constexpr const char* kPath = "game/reward";

// The body: {"rewards":{"reward":{fields}}} under "orvane".
Json rewardBody(Json::Object fields) {
  Json::Object rewards;
  rewards.emplace("reward", Json(std::move(fields)));
  return rows::under(RewardResponseBuilder::kServiceObject, std::move(rewards));
}

// A number the operation needs but does not take from a text: checked for
// being absent only, under name.
ArgumentCheck numberCheck(const char* name, std::optional<double> value) {
  // The number itself stays out of the check: 0 or a negative value gives "set" just as 5 does,
  // and only an empty optional gives the empty Text.
  return {name, value ? Text("set") : Text(), true};
}

// GET 1.0/game/reward/<parts>, its signed values, one record or a list.
CloudOperation get(std::vector<P::Part> parts, std::vector<ArgumentCheck> checks,
                   ParamMap signedValues, bool isArray) {
  // The parts follow the prefix in order, so the single part "count" gives game/reward/count. The
  // request has no body; its arguments travel in the path, and the signed values are listed apart
  // from it.
  RequestPath path{P::fixed(kPath)};
  for (P::Part& part : parts) path /= std::move(part);
  return {.method = HttpMethod::Get,
          .path = std::move(path),
          .checks = std::move(checks),
          .signedValues = std::move(signedValues),
          .resource = RewardResponseBuilder::kResource,
          .isArray = isArray};
}

// earnRewards and redeemRewards: the reward name is checked first.
CloudOperation points(const char* word, const Text& gameName, const Text& userName,
                      const Text& rewardName, std::optional<double> rewardPoints) {
  // Earning and redeeming differ in nothing but the last path word. An absent rewardPoints is
  // written into the body as 0, while the check, made from the same optional, still marks it as
  // missing.
  return {.method = HttpMethod::Post,
          .path = {P::fixed(kPath), P::fixed(word)},
          .checks = {{"RewardName", rewardName},
                     {"GameName", gameName},
                     {"UserName", userName},
                     numberCheck("RewardPoints", rewardPoints)},
          .body = rewardBody({{"gameName", str(gameName)},
                              {"name", str(rewardName)},
                              {"points", rewardPoints.value_or(0)},
                              {"userName", str(userName)}}),
          .resource = RewardResponseBuilder::kResource};
}

}  // namespace

namespace RewardOperations {

// Posts to the bare prefix, with the reward's name in the body and not in the path as
// getRewardByName has it.
CloudOperation createReward(const Text& rewardName, const Text& description) {
  return {.method = HttpMethod::Post,
          .path = {P::fixed(kPath)},
          .checks = {{"RewardName", rewardName}, {"Description", description}},
          .body = rewardBody({{"description", str(description)}, {"name", str(rewardName)}}),
          .resource = RewardResponseBuilder::kResource};
}

CloudOperation getAllRewards() {
  return rows::listing(kPath, RewardResponseBuilder::kResource, true);
}

// A count comes back as one record, so isArray is false. There are no arguments, and so no checks
// and no signed values.
CloudOperation getAllRewardsCount() {
  return get({P::fixed("count")}, {}, {}, false);
}

CloudOperation getAllRewardsWithPaging(std::optional<double> max, std::optional<double> offset) {
  // The zeros only stand in for absent numbers while the path is built. The checks set next come
  // from the original optionals, so an absent max is not mistaken for a max of 0.
  CloudOperation op = rows::paging("game/reward/paging", max.value_or(0), offset.value_or(0),
                                   RewardResponseBuilder::kResource);
  op.checks = {numberCheck("Max", max), numberCheck("Offset", offset)};
  return op;
}

// The key in signedValues is "name", not "rewardName" as in the lookups that also take a game or a
// user.
CloudOperation getRewardByName(const Text& rewardName) {
  return get({P::value(str(rewardName))}, {{"RewardName", rewardName}}, {{"name", str(rewardName)}},
             false);
}

CloudOperation earnRewards(const Text& gameName, const Text& userName, const Text& rewardName,
                           std::optional<double> rewardPoints) {
  return points("earn", gameName, userName, rewardName, rewardPoints);
}

CloudOperation redeemRewards(const Text& gameName, const Text& userName, const Text& rewardName,
                             std::optional<double> rewardPoints) {
  return points("redeem", gameName, userName, rewardName, rewardPoints);
}

// isArray is true even though one game and one user are named, so the result goes to the list
// builder.
CloudOperation getGameRewardPointsForUser(const Text& gameName, const Text& userName) {
  return get({P::value(str(gameName)), P::value(str(userName))},
             {{"GameName", gameName}, {"UserName", userName}},
             {{"gameName", str(gameName)}, {"userName", str(userName)}}, true);
}

CloudOperation getTopNRewardEarners(const Text& gameName, const Text& rewardName,
                                    std::optional<double> max) {
  // max goes into the path and the signed values through the same value_or(0), which keeps the two
  // equal. The optional itself goes to numberCheck, where absent and 0 stay apart.
  return get(
      {P::value(str(gameName)), P::value(str(rewardName)), P::value(max.value_or(0))},
      {{"GameName", gameName}, {"RewardName", rewardName}, numberCheck("Max", max)},
      {{"gameName", str(gameName)}, {"max", max.value_or(0)}, {"rewardName", str(rewardName)}},
      true);
}

// The fixed word sits between the two values: user "ann" and reward "gold" give
// game/reward/ann/points/gold.
CloudOperation getAllRewardsByUser(const Text& userName, const Text& rewardName) {
  // The user name's check message has a small "u" here.
  return get({P::value(str(userName)), P::fixed("points"), P::value(str(rewardName))},
             {{"userName", userName}, {"RewardName", rewardName}},
             {{"rewardName", str(rewardName)}, {"userName", str(userName)}}, true);
}

CloudOperation getUserRankingOnReward(const Text& gameName, const Text& rewardName,
                                      const Text& userName) {
  // Game "chess", reward "gold" and user "ann" give game/reward/chess/gold/rank/ann. The checks
  // are listed in another order, with the user before the reward, so the two lists must not be
  // matched by position. One user has one rank, hence isArray false.
  return get(
      {P::value(str(gameName)), P::value(str(rewardName)), P::fixed("rank"),
       P::value(str(userName))},
      {{"GameName", gameName}, {"UserName", userName}, {"RewardName", rewardName}},
      {{"gameName", str(gameName)}, {"rewardName", str(rewardName)}, {"userName", str(userName)}},
      false);
}

CloudOperation getTopNRewardEarnersByGroup(const Text& gameName, const Text& rewardName,
                                           const std::vector<std::string>& userList) {
  Json::Array users(userList.begin(), userList.end());
  // Written once and used for both the signed value and the query, so the signed text and the sent
  // text match character for character. Users "ann" and "bob" give ["ann","bob"], a bare array
  // without the "user" key that the push group message has. An empty list gives [] and has no
  // check of its own.
  const std::string usersText = platform::writeJson(Json(std::move(users)));
  CloudOperation op =
      get({P::value(str(gameName)), P::value(str(rewardName)), P::fixed("group/points")},
          {{"GameName", gameName}, {"RewardName", rewardName}},
          {{"gameName", str(gameName)}, {"rewardName", str(rewardName)}, {"userList", usersText}},
          true);
  // This request's own query map; no other request carries it.
  op.query = {{"userList", usersText}};
  return op;
}

}  // namespace RewardOperations

RewardService::RewardService(OrvaneAPI& api) : QuerySettings(api) {}

void RewardService::registerAnswerBuilders(RestConnector& connector) {
  // The first builder wraps a single Reward with ofRecord; the second returns the OrvaneResult
  // that buildArrayResponse has already made.
  connector.registerBuilder(
      RewardResponseBuilder::kResource,
      [](const std::string& answer, Json decoded) {
        return OrvaneResult::ofRecord(
            RewardResponseBuilder::buildResponse(answer, std::move(decoded)));
      },
      [](const std::string& answer, Json decoded) {
        return RewardResponseBuilder::buildArrayResponse(answer, std::move(decoded));
      });
}

void RewardService::createReward(const Text& rewardName, const Text& description,
                                 const ResponseCallback& callback) {
  shared().execute(RewardOperations::createReward(rewardName, description), callback);
}

void RewardService::getAllRewards(const ResponseCallback& callback) {
  shared().execute(RewardOperations::getAllRewards(), callback);
}

void RewardService::getAllRewardsCount(const ResponseCallback& callback) {
  shared().execute(RewardOperations::getAllRewardsCount(), callback);
}

// The optionals are handed on unopened, because the checks in the operation need to see whether
// each number was given.
void RewardService::getAllRewardsWithPaging(std::optional<double> max, std::optional<double> offset,
                                            const ResponseCallback& callback) {
  shared().execute(RewardOperations::getAllRewardsWithPaging(max, offset), callback);
}

void RewardService::getRewardByName(const Text& rewardName, const ResponseCallback& callback) {
  shared().execute(RewardOperations::getRewardByName(rewardName), callback);
}

// The order here is game, user, reward, but getUserRankingOnReward takes game, reward, user. All
// three are Text, so a mix-up still compiles and would send the names in each other's places.
void RewardService::earnRewards(const Text& gameName, const Text& userName, const Text& rewardName,
                                std::optional<double> rewardPoints,
                                const ResponseCallback& callback) {
  shared().execute(RewardOperations::earnRewards(gameName, userName, rewardName, rewardPoints),
                   callback);
}

void RewardService::redeemRewards(const Text& gameName, const Text& userName,
                                  const Text& rewardName, std::optional<double> rewardPoints,
                                  const ResponseCallback& callback) {
  shared().execute(RewardOperations::redeemRewards(gameName, userName, rewardName, rewardPoints),
                   callback);
}

void RewardService::getGameRewardPointsForUser(const Text& gameName, const Text& userName,
                                               const ResponseCallback& callback) {
  shared().execute(RewardOperations::getGameRewardPointsForUser(gameName, userName), callback);
}

void RewardService::getTopNRewardEarners(const Text& gameName, const Text& rewardName,
                                         std::optional<double> max,
                                         const ResponseCallback& callback) {
  shared().execute(RewardOperations::getTopNRewardEarners(gameName, rewardName, max), callback);
}

void RewardService::getAllRewardsByUser(const Text& userName, const Text& rewardName,
                                        const ResponseCallback& callback) {
  shared().execute(RewardOperations::getAllRewardsByUser(userName, rewardName), callback);
}

void RewardService::getUserRankingOnReward(const Text& gameName, const Text& rewardName,
                                           const Text& userName, const ResponseCallback& callback) {
  shared().execute(RewardOperations::getUserRankingOnReward(gameName, rewardName, userName),
                   callback);
}

// The user list is turned into text while the operation is built, so the operation keeps no
// reference to the caller's vector.
void RewardService::getTopNRewardEarnersByGroup(const Text& gameName, const Text& rewardName,
                                                const std::vector<std::string>& userList,
                                                const ResponseCallback& callback) {
  shared().execute(RewardOperations::getTopNRewardEarnersByGroup(gameName, rewardName, userList),
                   callback);
}

}  // namespace cloud
