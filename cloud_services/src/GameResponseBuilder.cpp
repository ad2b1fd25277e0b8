#include "cloud_client/OrvaneResponseBuilder.h"
#include "cloud_client/RestConnector.h"
#include "cloud_services/GameService.h"
#include "cloud_services/StorageService.h"
#include "platform/core/number_text.h"

namespace cloud::GameResponseBuilder {

namespace {

using platform::Json;

Json* member(Json& object, std::string_view name) {
  if (!object.isObject()) return nullptr;
  auto& members = object.asObject();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

// The "games" object of a success answer, for taking apart.
Json* gamesObject(Json& answer) {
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

// Member of an answer that may hold one element or an array of them: a
// non-empty array reads as a list, one object or an empty array as one.
bool isNonEmptyArray(const Json* json) {
  return json != nullptr && json->isArray() && json->size() > 0;
}
Json oneOf(Json& json) {
  return json.isArray() ? Json::object() : std::move(json);
}

void complete(Game& game, const std::string& answer, const Json& decoded) {
  game.setStrResponse(answer);
  game.setResponseSuccess(OrvaneResponseBuilder::decoded::isResponseSuccess(decoded));
}

std::shared_ptr<Game> countRecord(const std::string& answer, const Json& decoded) {
  auto game = std::make_shared<Game>();
  complete(*game, answer, decoded);
  game->setTotalRecords(OrvaneResponseBuilder::decoded::getTotalRecords(decoded));
  return game;
}

}  // namespace

void registerFor(RestConnector& connector, const char* resource) {
  connector.registerBuilder(
      resource,
      [](const std::string& answer, Json decoded) {
        return OrvaneResult::ofRecord(buildResponse(answer, std::move(decoded)));
      },
      [](const std::string& answer, Json decoded) {
        return buildArrayResponse(answer, std::move(decoded));
      });
}

FacebookProfile buildFaceFookObjectFromJSONTree(const Json& json) {
  FacebookProfile profile;
  if (auto v = textOf(json, "name")) profile.setName(std::move(*v));
  if (auto v = textOf(json, "id")) profile.setId(std::move(*v));
  if (auto v = textOf(json, "picture")) profile.setPicture(std::move(*v));
  return profile;
}

Score buildScoreObjectFromJSONTree(Json json) {
  Score score;
  if (auto v = textOf(json, "userName")) score.setUserName(std::move(*v));
  if (auto v = json.getNumber("value")) score.setValue(*v);
  if (auto v = textOf(json, "scoreId")) score.setScoreId(std::move(*v));
  if (auto v = textOf(json, "createdOn")) score.setCreatedOn(std::move(*v));
  if (const Json* profile = json.find("facebookProfile")) {
    score.setFacebookProfile(buildFaceFookObjectFromJSONTree(*profile));
  }
  if (Json* docs = member(json, "jsonDoc")) {
    if (isNonEmptyArray(docs)) {
      std::vector<JSONDocument> list;
      list.reserve(docs->size());
      for (Json& doc : docs->asArray()) {
        list.push_back(StorageResponseBuilder::buildJsonDocument(std::move(doc)));
      }
      score.setJsonDocList(std::move(list));
    } else {
      score.setJsonDocList(StorageResponseBuilder::buildJsonDocument(oneOf(*docs)));
    }
  }
  return score;
}

std::shared_ptr<Game> buildObjectFromJSONTree(const Json& json) {
  auto game = std::make_shared<Game>();
  if (auto v = textOf(json, "name")) game->setName(std::move(*v));
  if (auto v = textOf(json, "description")) game->setDescription(std::move(*v));
  return game;
}

std::shared_ptr<Game> buildGameObject(Json json) {
  auto game = buildObjectFromJSONTree(json);
  Json* scores = member(json, "scores");
  // A scores object without a score member leaves the list absent.
  Json* score = scores != nullptr ? member(*scores, "score") : nullptr;
  if (score == nullptr) return game;
  if (isNonEmptyArray(score)) {
    Json::Array elements = std::move(score->asArray());
    std::vector<Score> list;
    list.reserve(elements.size());
    for (Json& element : elements) list.push_back(buildScoreObjectFromJSONTree(std::move(element)));
    game->setScoreList(std::move(list));
  } else {
    game->setScoreList(buildScoreObjectFromJSONTree(oneOf(*score)));
  }
  return game;
}

std::shared_ptr<Game> buildResponse(const std::string& answer, Json decoded) {
  Json* games = gamesObject(decoded);
  if (games == nullptr) return countRecord(answer, decoded);
  // A games object without a game member gives a record without game fields.
  Json* one = member(*games, "game");
  auto game = buildGameObject(one ? std::move(*one) : Json::object());
  complete(*game, answer, decoded);
  return game;
}

OrvaneResult buildArrayResponse(const std::string& answer, Json decoded) {
  Json* games = gamesObject(decoded);
  if (games == nullptr) return OrvaneResult::ofRecord(countRecord(answer, decoded));
  Json* many = member(*games, "game");
  if (isNonEmptyArray(many)) {
    Json::Array elements = std::move(many->asArray());
    std::vector<RecordPtr> records;
    records.reserve(elements.size());
    for (Json& element : elements) {
      auto game = buildGameObject(std::move(element));
      complete(*game, answer, decoded);
      records.push_back(std::move(game));
    }
    return OrvaneResult::ofList(std::move(records));
  }
  auto game = buildGameObject(many != nullptr ? oneOf(*many) : Json::object());
  complete(*game, answer, decoded);
  return OrvaneResult::ofRecord(std::move(game));
}

std::shared_ptr<Game> buildResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildResponse(std::string(answer), decoded ? std::move(*decoded) : Json());
}

OrvaneResult buildArrayResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildArrayResponse(std::string(answer), decoded ? std::move(*decoded) : Json());
}

}  // namespace cloud::GameResponseBuilder
