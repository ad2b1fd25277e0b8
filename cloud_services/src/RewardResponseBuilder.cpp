/*
 * Turns reward answers into Reward records, one at a time or as a list. Both ways use
 * buildRewardObject, so a field added to buildObjectFromJSONTree shows up in single and list
 * results alike. The string_view overloads decode the text and then call the versions that take a
 * decoded tree.
 */
#include "cloud_client/AnswerReading.h"
#include "cloud_services/RewardService.h"

namespace cloud::RewardResponseBuilder {

using platform::Json;
using namespace answer;

std::shared_ptr<Reward> buildObjectFromJSONTree(const Json& json) {
  auto reward = std::make_shared<Reward>();
  if (auto v = textOf(json, "name")) reward->setName(std::move(*v));
  if (auto v = textOf(json, "description")) reward->setDescription(std::move(*v));
  if (auto v = json.getNumber("points")) reward->setPoints(*v);
  if (auto v = textOf(json, "gameName")) reward->setGameName(std::move(*v));
  if (auto v = textOf(json, "userName")) reward->setUserName(std::move(*v));
  // The rank is stored as the JSON value itself, not read as text or number. A JSON null is
  // therefore filtered out here: a null rank and a missing one both leave the record's rank unset.
  if (const Json* rank = json.find("rank"); rank != nullptr && !rank->isNull()) {
    reward->setRank(*rank);
  }
  return reward;
}

std::shared_ptr<Reward> buildRewardObject(const Json& json) {
  return buildObjectFromJSONTree(json);
}

std::shared_ptr<Reward> buildResponse(const std::string& answer, Json decoded) {
  return recordOf<Reward>(answer, decoded, kServiceObject, [](Json& rewards) {
    return buildRewardObject(oneElement(member(rewards, "reward")));
  });
}

OrvaneResult buildArrayResponse(const std::string& answer, Json decoded) {
  return recordsOf<Reward>(answer, decoded, kServiceObject, "reward", buildRewardObject);
}

std::shared_ptr<Reward> buildResponse(std::string_view answer) {
  return buildResponse(std::string(answer), decode(answer));
}

OrvaneResult buildArrayResponse(std::string_view answer) {
  return buildArrayResponse(std::string(answer), decode(answer));
}

}  // namespace cloud::RewardResponseBuilder
