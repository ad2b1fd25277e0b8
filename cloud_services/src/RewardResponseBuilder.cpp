#include "cloud_client/OrvaneResponseBuilder.h"
#include "cloud_services/RewardService.h"
#include "platform/core/number_text.h"

namespace cloud::RewardResponseBuilder {

namespace {

using platform::Json;

Json* member(Json& object, std::string_view name) {
  if (!object.isObject()) return nullptr;
  auto& members = object.asObject();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

// The "rewards" object of a success answer, for taking apart.
Json* rewardsObject(Json& answer) {
  Json* orvane = member(answer, "orvane");
  Json* response = orvane ? member(*orvane, "response") : nullptr;
  return response ? member(*response, kServiceObject) : nullptr;
}

std::optional<std::string> textOf(const Json& json, std::string_view name) {
  const Json* value = json.find(name);
  if (value == nullptr) return std::nullopt;
  if (value->isString()) return value->asString();
  if (value->isNumber()) return platform::numberText(value->asNumber());
  return std::nullopt;
}

void complete(Reward& reward, const std::string& answer, const Json& decoded) {
  reward.setStrResponse(answer);
  reward.setResponseSuccess(OrvaneResponseBuilder::decoded::isResponseSuccess(decoded));
}

// An answer without a rewards object (a count, say).
std::shared_ptr<Reward> envelopeRecord(const std::string& answer, const Json& decoded) {
  auto reward = std::make_shared<Reward>();
  complete(*reward, answer, decoded);
  reward->setTotalRecords(OrvaneResponseBuilder::decoded::getTotalRecords(decoded));
  return reward;
}

// The record of the rewards object's member "reward" when it is one object;
// a record without reward fields when it is missing or anything else.
std::shared_ptr<Reward> oneRecord(const Json* one, const std::string& answer, const Json& decoded) {
  auto reward = buildRewardObject(one != nullptr && one->isObject() ? *one : Json::object());
  complete(*reward, answer, decoded);
  return reward;
}

}  // namespace

std::shared_ptr<Reward> buildObjectFromJSONTree(const Json& json) {
  auto reward = std::make_shared<Reward>();
  if (auto v = textOf(json, "name")) reward->setName(std::move(*v));
  if (auto v = textOf(json, "description")) reward->setDescription(std::move(*v));
  if (auto v = json.getNumber("points")) reward->setPoints(*v);
  if (auto v = textOf(json, "gameName")) reward->setGameName(std::move(*v));
  if (auto v = textOf(json, "userName")) reward->setUserName(std::move(*v));
  if (const Json* rank = json.find("rank"); rank != nullptr && !rank->isNull()) {
    reward->setRank(*rank);
  }
  return reward;
}

std::shared_ptr<Reward> buildRewardObject(const Json& json) {
  return buildObjectFromJSONTree(json);
}

std::shared_ptr<Reward> buildResponse(const std::string& answer, Json decoded) {
  Json* rewards = rewardsObject(decoded);
  if (rewards == nullptr) return envelopeRecord(answer, decoded);
  return oneRecord(member(*rewards, "reward"), answer, decoded);
}

OrvaneResult buildArrayResponse(const std::string& answer, Json decoded) {
  Json* rewards = rewardsObject(decoded);
  if (rewards == nullptr) return OrvaneResult::ofRecord(envelopeRecord(answer, decoded));
  const Json* many = member(*rewards, "reward");
  if (many != nullptr && many->isArray() && many->size() > 0) {
    std::vector<RecordPtr> records;
    records.reserve(many->size());
    for (const Json& element : many->asArray()) {
      auto reward = buildRewardObject(element);
      complete(*reward, answer, decoded);
      records.push_back(std::move(reward));
    }
    return OrvaneResult::ofList(std::move(records));
  }
  // One object, or an empty array: one record, not a list of one.
  return OrvaneResult::ofRecord(oneRecord(many, answer, decoded));
}

std::shared_ptr<Reward> buildResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildResponse(std::string(answer), decoded ? std::move(*decoded) : Json());
}

OrvaneResult buildArrayResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildArrayResponse(std::string(answer), decoded ? std::move(*decoded) : Json());
}

}  // namespace cloud::RewardResponseBuilder
