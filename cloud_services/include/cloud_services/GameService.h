// The catalogue of the application's games on the cloud service, and the
// reader that turns the answers of the games and score board services into
// Game records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/Util.h"
#include "cloud_services/Game.h"
#include "platform/core/json.h"

namespace cloud {

class RestConnector;

class GameService : public QuerySettings {
 public:
  explicit GameService(OrvaneAPI& api);
  // Lets the connector read answers of the resource "game".
  static void registerAnswerBuilders(RestConnector& connector);

  void createGame(const Text& gameName, const Text& description, const ResponseCallback& callback);
  void getGameByName(const Text& gameName, const ResponseCallback& callback);
  // A list of Game records (one record when the answer holds one game).
  void getAllGames(const ResponseCallback& callback);
  // A record with totalRecords only.
  void getAllGamesCount(const ResponseCallback& callback);
  // An absent max or offset is reported to onException and nothing is sent.
  void getAllGamesWithPaging(std::optional<double> max, std::optional<double> offset,
                             const ResponseCallback& callback);
};

// The rows the operations hand to the recipe (for building a request without
// sending it).
namespace GameOperations {
CloudOperation createGame(const Text& gameName, const Text& description);
CloudOperation getGameByName(const Text& gameName);
CloudOperation getAllGames();
CloudOperation getAllGamesCount();
CloudOperation getAllGamesWithPaging(std::optional<double> max, std::optional<double> offset);
}  // namespace GameOperations

namespace GameResponseBuilder {

inline constexpr const char* kResource = "game";
inline constexpr const char* kServiceObject = "games";

// The builders below as the connector's readers of resource's answers.
void registerFor(RestConnector& connector, const char* resource);

// One Game record (an answer without a games object gives a record with
// totalRecords only).
std::shared_ptr<Game> buildResponse(std::string_view answer);
// A list of Game records when the games object holds a non-empty array of
// games, otherwise one record.
OrvaneResult buildArrayResponse(std::string_view answer);

// The same, on an answer already decoded (which they take apart).
std::shared_ptr<Game> buildResponse(const std::string& answer, platform::Json decoded);
OrvaneResult buildArrayResponse(const std::string& answer, platform::Json decoded);

// A game with its scores.
std::shared_ptr<Game> buildGameObject(platform::Json json);
// A game's name and description only.
std::shared_ptr<Game> buildObjectFromJSONTree(const platform::Json& json);
// A score with its Facebook profile and its documents.
Score buildScoreObjectFromJSONTree(platform::Json json);
FacebookProfile buildFaceFookObjectFromJSONTree(const platform::Json& json);

}  // namespace GameResponseBuilder

}  // namespace cloud
