/*
 * Turns decoded answers about games into Game records, with their scores and each score's profile
 * and JSON documents. registerFor gives the connector two builders for a resource, one for a
 * single record and one for a list; both end in buildGameObject, which adds the score list to the
 * fields read by buildObjectFromJSONTree. A setter runs only when its field was found, so a field
 * absent from the answer keeps the value the new object started with. The string_view overloads
 * decode their text first and then join the same path.
 */
#include "cloud_client/AnswerReading.h"
#include "cloud_client/RestConnector.h"
#include "cloud_services/GameService.h"

namespace cloud::GameResponseBuilder {

using platform::Json;
using namespace answer;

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
  // The key alone decides: a facebookProfile object with none of the three fields still sets a
  // profile, one left as constructed.
  if (const Json* profile = json.find("facebookProfile")) {
    score.setFacebookProfile(buildFaceFookObjectFromJSONTree(*profile));
  }
  if (const Json* docs = json.find("jsonDoc")) score.setJsonDocList(buildJsonDocumentList(*docs));
  return score;
}

std::shared_ptr<Game> buildObjectFromJSONTree(const Json& json) {
  auto game = std::make_shared<Game>();
  if (auto v = textOf(json, "name")) game->setName(std::move(*v));
  if (auto v = textOf(json, "description")) game->setDescription(std::move(*v));
  return game;
}

// Takes its own copy of the tree, because member is used here for non-const pointers into it.
// Those pointers are good only until this call returns.
std::shared_ptr<Game> buildGameObject(Json json) {
  auto game = buildObjectFromJSONTree(json);
  Json* scores = member(json, "scores");
  // A scores object without a score member leaves the list absent.
  Json* score = scores != nullptr ? member(*scores, "score") : nullptr;
  if (score != nullptr)
    game->setScoreList(oneOrMany<ScoreList>(score, buildScoreObjectFromJSONTree));
  return game;
}

std::shared_ptr<Game> buildResponse(const std::string& answer, Json decoded) {
  // A games object without a game member gives a record without game fields.
  return recordOf<Game>(answer, decoded, kServiceObject, [](Json& games) {
    return buildGameObject(oneElement(member(games, "game")));
  });
}

OrvaneResult buildArrayResponse(const std::string& answer, Json decoded) {
  return recordsOf<Game>(answer, decoded, kServiceObject, "game", buildGameObject);
}

std::shared_ptr<Game> buildResponse(std::string_view answer) {
  // The text is copied into a string because the overload called here takes one.
  return buildResponse(std::string(answer), decode(answer));
}

OrvaneResult buildArrayResponse(std::string_view answer) {
  return buildArrayResponse(std::string(answer), decode(answer));
}

}  // namespace cloud::GameResponseBuilder
